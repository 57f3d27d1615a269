// The end-to-end fixture (see e2e_fixture.h).
#include "e2e_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "runner.h"
#include "tempdir.h"

namespace fs = std::filesystem;

// Counts lines rather than occurrences: a line that holds the text twice adds one, and the text
// may stand anywhere within the line.
int Px8simRun::count(const std::string& text) const {
    std::istringstream in(out);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

std::string describe(const Px8simRun& run) {
    return "px8sim status " + std::to_string(run.status) + "\n--- stdout\n" + run.out +
           "--- stderr\n" + run.err;
}

void E2e::SetUp() {
    dir = dyrex_test::make_temp_dir("dyrex-e2e");
}

void E2e::TearDown() {
    // A test that never compared its images gets the comparison here, unless a fatal failure cut
    // it short, when the expected bytes may not match the steps that ran. It comes before the
    // HasFailure checks below, so that a mismatch found here also decides whether the folder is
    // kept.
    if (!images_checked && !HasFatalFailure())
        expect_images();
    if (HasFailure() && std::getenv("DYREX_TEST_KEEP") != nullptr)
        std::fprintf(stderr, "The files of this test are kept in %s.\n", dir.c_str());
    else if (HasFailure())
        std::fprintf(stderr, "Set DYREX_TEST_KEEP to keep the files of a failing test.\n");
    else
        fs::remove_all(dir);
}

static void write_file(const std::string& path, const ImageBytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

static ImageBytes read_file(const std::string& path) {
    // A file that cannot be opened reads as empty, so it shows up as a size mismatch unless empty
    // was expected.
    std::ifstream in(path, std::ios::binary);
    return ImageBytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The drive sets both an odd multiplier and the top two bits, and the record number is mixed in,
// so that data from a wrong drive or record shows. Byte 128 of e: is record 1 counted from 0: 128
// * 5 = 0x280, XOR 0, XOR 0x1D, XOR 0x40 gives 0x2DD, stored as 0xDD.
std::string E2e::make_image(char drive, long size) {
    ImageBytes bytes(static_cast<size_t>(size));
    for (long i = 0; i < size; ++i) {
        const long record = i / 128;
        bytes[static_cast<size_t>(i)] = static_cast<std::uint8_t>(
            (i * (2 * (drive - 'd') + 3)) ^ (record >> 3) ^ (record * 29) ^ ((drive - 'd') << 6));
    }
    return make_image(drive, bytes);
}

// File and expected bytes are set together; a second call for the same drive replaces both.
std::string E2e::make_image(char drive, const ImageBytes& bytes) {
    write_file(path(drive), bytes);
    expected[drive] = bytes;
    return path(drive);
}

// The server under test: the build tree's dyrex, or the program that
// DYREX_TEST_SERVER names (an installed dyrex, or one built for another
// processor that runs under an emulator).
static const char* server_under_test() {
    const char* other = std::getenv("DYREX_TEST_SERVER");
    // A variable that is set but empty counts as unset.
    return other != nullptr && *other != '\0' ? other : DYREX_BINARY;
}

Px8simRun E2e::run_px8sim(const std::vector<std::string>& words) {
    std::vector<std::string> args{PX8SIM_BINARY, "--dyrex", server_under_test()};
    // dyrex's output goes into the test's folder, unless the test names a
    // place for it: px8sim would otherwise keep it in /tmp after a run that
    // fails, as some of these runs must.
    if (std::find(words.begin(), words.end(), "--server-log") == words.end())
        args.insert(args.end(), {"--server-log", dir + "/dyrex.log"});
    args.insert(args.end(), words.begin(), words.end());
    return run_in_dir(args);
}

// A run that takes longer than this has hung: it is stopped with what it
// printed, before the test's own time-out ends the test without a word.
constexpr std::chrono::seconds kRunTimeout{170};

Px8simRun E2e::run_in_dir(std::vector<std::string> args) {
    dyrex_test::Launch launch;
    launch.args = std::move(args);
    launch.cwd = dir;
    dyrex_test::Finished f = dyrex_test::run_process(launch, kRunTimeout);
    Px8simRun run;
    run.status = f.ending.status();
    run.out = std::move(f.out);
    run.err = std::move(f.err);
    // The note goes into err so that describe() shows it with the failed status check.
    if (f.ending.timed_out)
        run.err += "[killed after " + std::to_string(kRunTimeout.count()) + " seconds]\n";
    return run;
}

Px8simRun E2e::run_script(const std::string& script, const std::vector<std::string>& options,
                          const std::vector<std::string>& dyrex_args) {
    const std::string script_path = dir + "/requests.txt";
    {
        // The inner block closes the stream, so the whole script is on disk before px8sim starts.
        std::ofstream out(script_path);
        out << script;
    }
    std::vector<std::string> words = options;
    // Every drive with expected bytes is passed as an image; a drive erased from expected is not.
    for (const auto& [drive, bytes] : expected)
        words.push_back(std::string("--image=") + drive + "=" + path(drive));
    words.push_back("script");
    words.push_back(script_path);
    if (!dyrex_args.empty()) {
        words.push_back("--");
        words.insert(words.end(), dyrex_args.begin(), dyrex_args.end());
    }
    return run_px8sim(words);
}

void E2e::put_record(char drive, int track, int sector, std::uint8_t fill) {
    ImageBytes& bytes = expected[drive];
    // Tracks count from 0 and sectors from 1, so this is the offset just past the record: track 39
    // sector 64 gives 2560 * 128 = 327680, and the fill starts at 327552. A short image grows to
    // that end, with zeros in the gap.
    const size_t end = static_cast<size_t>(track * 64 + sector) * 128;
    if (bytes.size() < end)
        bytes.resize(end, 0);
    std::fill(bytes.begin() + static_cast<long>(end - 128), bytes.begin() + static_cast<long>(end),
              fill);
}

void E2e::put_format(char drive) {
    ImageBytes& bytes = expected[drive];
    if (bytes.size() < static_cast<size_t>(E2E_DISK))
        bytes.resize(E2E_DISK);
    std::fill(bytes.begin(), bytes.begin() + E2E_DISK, 0xE5);
}

void E2e::put_copy(char from, char to) {
    const ImageBytes& source = expected[from];
    ImageBytes& target = expected[to];
    // Only whole records of the source are copied, at most one disk: 17100 bytes give 133 records,
    // or 17024 bytes. What the target holds beyond that stays as it was.
    const size_t whole = std::min(source.size() / 128 * 128, static_cast<size_t>(E2E_DISK));
    if (target.size() < whole)
        target.resize(whole, 0);
    std::copy(source.begin(), source.begin() + static_cast<long>(whole), target.begin());
}

void E2e::expect_images() {
    images_checked = true;
    for (const auto& [drive, want] : expected) {
        const ImageBytes got = read_file(path(drive));
        size_t at = 0;
        // The scan stops at the first difference or at the end of the shorter side, so an image
        // that is only cut short is reported at its own length: 300 good bytes of 384 give byte
        // 300, record 3.
        while (at < got.size() && at < want.size() && got[at] == want[at])
            ++at;
        if (at == got.size() && at == want.size())
            continue;
        ADD_FAILURE() << "image " << drive << ": " << got.size() << " bytes (expected "
                      << want.size() << "), first difference at byte " << at << " (record "
                      << at / 128 + 1 << ")";
    }
}
