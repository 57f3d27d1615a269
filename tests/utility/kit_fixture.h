// Shared by the dyrexkit tests: a scratch directory per test, the built
// program run in it, and helpers that make directory entries and look at the
// bytes of an image.
//
// Every write (-w) that the fixture runs on an image that fsck.cpm finds
// clean is checked again afterwards: fsck.cpm -n must still find nothing,
// whether the write succeeded, failed or was killed. Without fsck.cpm on
// the PATH that check is left out.
//
// Index:
//   slurp, entry, range, pattern    bytes of files, directory entries, data
//   KitFixture::run                 dyrexkit in the scratch directory (the one
//                                   under test, kit_program.h, unless the
//                                   test sets program)
//   KitFixture::run_with            the same, with a hook in the child
//   KitFixture::fsck                fsck.cpm -n on an image
//   KitFixture::read/write          scratch files as bytes
//   KitFixture::build               a new image, empty or with the samples
//   KitFixture::slot/set_slot/...   directory slots and data blocks
#pragma once

#include "kit_program.h"
#include "runner.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kit {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t IMAGE_SIZE = 327680;
constexpr std::size_t DIR_AT = 32768;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::string s(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

// One directory entry as stored.
inline Bytes entry(int user, const std::string& name11, int extent, int records,
                   const std::vector<int>& blks) {
    Bytes e(32, 0);
    e[0] = static_cast<std::uint8_t>(user);
    for (std::size_t i = 0; i < 11; i++)
        e[1 + i] = static_cast<std::uint8_t>(name11[i]);
    e[12] = static_cast<std::uint8_t>(extent);
    e[15] = static_cast<std::uint8_t>(records);
    for (std::size_t i = 0; i < blks.size(); i++)
        e[16 + i] = static_cast<std::uint8_t>(blks[i]);
    return e;
}

inline std::vector<int> range(int first, int count, int step = 1) {
    std::vector<int> v;
    for (int i = 0; i < count; i++)
        v.push_back(first + step * i);
    return v;
}

inline Bytes pattern(std::size_t size, unsigned seed) {
    Bytes b(size);
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

// The image a dyrexkit command line names: the first word that is neither an
// option nor the value of -u, -x or -o. Empty for a command line without one.
inline std::string image_of(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        if (a == "-u" || a == "-x" || a == "-o") {
            i++;
            continue;
        }
        if (a == "--")
            return i + 1 < args.size() ? args[i + 1] : "";
        if (!a.empty() && a[0] != '-')
            return a;
    }
    return "";
}

inline bool is_write(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--")
            break;
        if (a == "--write" || (a.size() > 1 && a[0] == '-' && a[1] != '-' &&
                               a.find('w') != std::string::npos && a != "-x" && a != "-u"))
            return true;
    }
    return false;
}

class KitFixture : public ::testing::Test {
  protected:
    // A run that takes longer than this has hung (under wine a run takes
    // about a second): it is killed and the test fails with what it printed.
    static constexpr std::chrono::seconds kRunTimeout{120};

    fs::path dir;
    KitProgram program = kit_under_test(); // the dyrexkit that run starts
    std::string called_as;                 // its own name, when not its file's

    void SetUp() override { dir = dyrex_test::make_temp_dir("dyrexkit"); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs dyrexkit in dir (or a directory below it) with args.
    Result run(const std::vector<std::string>& args, const fs::path& cwd = {}) {
        return run_with(args, {}, cwd);
    }

    // As run; in_child runs in the child just before the program starts
    // (to set a resource limit, say). A hook that wants to watch the child
    // instead returns its wait status through watch.
    Result run_with(const std::vector<std::string>& args, const std::function<void()>& in_child,
                    const fs::path& cwd = {},
                    const std::function<int(pid_t)>& watch = std::function<int(pid_t)>()) {
        const fs::path where = cwd.empty() ? dir : cwd;
        const fs::path img = where / image_of(args);
        const bool check_fsck = is_write(args) && fsck_clean(img);
        dyrex_test::Launch launch;
        launch.args = program.argv(args, called_as);
        launch.file = launch.args[0];
        if (!called_as.empty() && !program.windows())
            launch.args[0] = called_as;
        launch.cwd = where.string();
        launch.in_child = in_child;
        dyrex_test::Ending ending;
        Result r;
        if (watch) {
            dyrex_test::Process p(launch);
            p.close_input();
            ending = p.finish_watched(watch);
            r.out = std::move(p.out);
            r.err = std::move(p.err);
        } else {
            dyrex_test::Finished f = dyrex_test::run_process(launch, kRunTimeout);
            ending = f.ending;
            r.out = std::move(f.out);
            r.err = std::move(f.err);
        }
        r.status = ending.status();
        r.out = program.text(r.out);
        r.err = program.text(r.err) + (ending.timed_out ? ending.note() : "");
        EXPECT_FALSE(ending.timed_out) << "dyrexkit did not end within "
                                       << kRunTimeout.count() << " seconds:\n"
                                       << r.out << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        if (check_fsck) {
            const Result f = fsck(img);
            EXPECT_EQ(f.status, 0) << "fsck.cpm -n after dyrexkit -w (status " << r.status << "):\n"
                                   << f.out << r.out;
        }
        return r;
    }

    // fsck.cpm -f dyrex -n on img, run beside the project's disk definition.
    // Status 127 when fsck.cpm is not installed.
    static Result fsck(const fs::path& img) {
        dyrex_test::Launch launch;
        launch.args = {"fsck.cpm", "-f", "dyrex", "-n", img.string()};
        launch.cwd = DISKDEFS_DIR;
        launch.error_to_output = true;
        dyrex_test::Finished f = dyrex_test::run_process(launch, kRunTimeout);
        Result r;
        r.status = f.ending.status();
        r.out = std::move(f.out);
        return r;
    }
    // Does fsck.cpm find img (a whole volume) clean?
    static bool fsck_clean(const fs::path& img) {
        std::error_code ec;
        if (!fs::is_regular_file(img, ec) || fs::file_size(img, ec) != IMAGE_SIZE)
            return false;
        return fsck(img).status == 0;
    }

    Bytes read(const std::string& name) {
        std::string s = slurp(kit_path(dir, name));
        return {s.begin(), s.end()};
    }
    void write(const std::string& name, const Bytes& b) {
        std::ofstream o(dir / name, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    void write_text(const std::string& name, const std::string& s) {
        write(name, Bytes(s.begin(), s.end()));
    }

    // Builds an image; level 0 gives an empty volume, 3 and 6 the samples.
    void build(const std::string& img, int level = 0) {
        std::vector<std::string> args = {"-b"};
        if (level > 0)
            args = {"-b", "--force", "-x", std::to_string(level)};
        args.push_back(img);
        Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    Bytes slot(const std::string& img, int e) { return slot_of(read(img), e); }
    static Bytes slot_of(const Bytes& b, int e) {
        auto at = b.begin() + static_cast<long>(DIR_AT + 32 * static_cast<std::size_t>(e));
        return {at, at + 32};
    }
    static void put_slot(Bytes& b, int e, const Bytes& v) {
        std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(DIR_AT + 32 * e));
    }
    void set_slot(const std::string& img, int e, const Bytes& v) {
        Bytes b = read(img);
        put_slot(b, e, v);
        write(img, b);
    }
    // Bytes of data block n of an image.
    Bytes block(const std::string& img, int n) {
        Bytes b = read(img);
        auto at = b.begin() + static_cast<long>(DIR_AT + 2048 * static_cast<std::size_t>(n));
        return {at, at + 2048};
    }
};

} // namespace kit
