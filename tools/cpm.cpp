// Reading the CP/M volume of a drive through the line (see run.h), and the
// record and directory access that px8sim's CP/M commands share (cpmdisk.h).
#include "cpmdisk.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>

namespace px8sim {

namespace {

// One used directory slot in decoded form. A file too large for one slot has several of these,
// told apart by extent.
struct Entry {
    int user;
    std::string name;
    int extent;
    // Counts both 128-record halves of the slot, so it runs from 0 to 256.
    int records;
    std::vector<int> blocks;
};

// Bytes 1 to 8 hold the name and 9 to 11 the type, each padded with spaces. Bit 7 is masked off so
// that attribute bits can't spoil a comparison, and a blank type leaves out the dot.
std::string entry_name(const std::uint8_t* e) {
    std::string name, type;
    for (int i = 1; i <= 8 && (e[i] & 0x7F) != ' '; ++i)
        name += static_cast<char>(e[i] & 0x7F);
    for (int i = 9; i <= 11 && (e[i] & 0x7F) != ' '; ++i)
        type += static_cast<char>(e[i] & 0x7F);
    return type.empty() ? name : name + "." + type;
}

// Reads the directory block; 1 with the used entries, -1 after a message.
int read_directory(Session& session, const Request& drive, std::vector<Entry>& entries) {
    entries.clear();
    CpmDir dir;
    if (cpm_read_dir(session, drive, dir) != 1)
        return -1;
    for (int k = 0; k < CPM_ENTRIES; ++k) {
        const std::uint8_t* e = dir.data() + CPM_ENTRY * k;
        // Skips free slots (0xE5) along with anything else whose first byte is not a user number
        // from 0 to 31.
        if (e[0] > 31)
            continue;
        // An odd extent number means the first 128 records are full: extent 1 with count 10 gives
        // 138 records, extent 0 with count 10 gives 10. The cap of 256 is what 16 blocks of 16
        // records can hold.
        Entry entry{e[0], entry_name(e), e[12], std::min(256, e[15] + 128 * (e[12] & 1)), {}};
        for (int b = 16; b < 32 && e[b] != 0; ++b)
            entry.blocks.push_back(e[b]);
        std::sort(entry.blocks.begin(), entry.blocks.end());
        entries.push_back(entry);
    }
    return 1;
}

// Runs job without its line of output; the answer in *answer.
int quiet_job(Session& session, const Job& job, Answer* answer) {
    const bool quiet = session.quiet;
    session.quiet = true;
    const int status = run_job(session, job, "", answer);
    // Puts back the caller's setting, not false, and does so on a failed job too.
    session.quiet = quiet;
    return status;
}

} // namespace

int cpm_drive(const std::string& word, Request& drive) {
    if (job_parse_drive(word, drive.unit, drive.drive) == 1)
        return 1;
    std::fprintf(stderr, "px8sim: \"%s\" names no drive.\n", word.c_str());
    return -1;
}

int cpm_read_record(Session& session, const Request& drive, int record, Record& data) {
    Answer answer;
    const int status = quiet_job(session, job_record(FN_READ, drive, record), &answer);
    // Overwritten whatever the status, so callers must test the result before using the record.
    data = answer.data;
    return status;
}

// data must point to at least RECORD_SIZE readable bytes; exactly that many are copied.
int cpm_write_record(Session& session, const Request& drive, int record, const std::uint8_t* data,
                     std::uint8_t wtype) {
    Job job = job_record(FN_WRITE, drive, record);
    std::copy_n(data, RECORD_SIZE, job.request.data.begin());
    job.request.write_type = wtype;
    Answer answer;
    return quiet_job(session, job, &answer);
}

// Stops at the first record that fails, which leaves dir only partly filled.
int cpm_read_dir(Session& session, const Request& drive, CpmDir& dir) {
    for (int r = 0; r < CPM_BLOCK_RECORDS; ++r) {
        Record data;
        if (cpm_read_record(session, drive, CPM_DIR_RECORD + r, data) != 1)
            return -1;
        std::copy(data.begin(), data.end(), dir.begin() + r * RECORD_SIZE);
    }
    return 1;
}

// Works in whole records of four entries: a change in slot 5 (bytes 160 to 191) rewrites only
// record 258. A failure partway leaves the earlier records already written.
int cpm_write_dir(Session& session, const Request& drive, const CpmDir& before,
                  const CpmDir& after) {
    for (int r = 0; r < CPM_BLOCK_RECORDS; ++r) {
        const auto* b = before.data() + r * RECORD_SIZE;
        const auto* a = after.data() + r * RECORD_SIZE;
        if (!std::equal(a, a + RECORD_SIZE, b) &&
            cpm_write_record(session, drive, CPM_DIR_RECORD + r, a, WT_DIRECTORY) != 1)
            return -1;
    }
    return 1;
}

int cpm_writehst(Session& session, const Request& drive) {
    Job job;
    job.request.function = FN_WRITEHST;
    job.request.unit = drive.unit;
    job.request.drive = drive.drive;
    Answer answer;
    return quiet_job(session, job, &answer);
}

int run_dir(Session& session, const std::string& drive_word) {
    Request drive;
    std::vector<Entry> entries;
    if (cpm_drive(drive_word, drive) != 1 || read_directory(session, drive, entries) != 1)
        return -1;
    struct File {
        int entries = 0;
        int records = 0;
    };
    // Keyed by user and name, so equal names in two user areas stay separate files and the listing
    // comes out sorted by user, then name.
    std::map<std::pair<int, std::string>, File> files;
    for (const Entry& e : entries) {
        File& f = files[{e.user, e.name}];
        ++f.entries;
        f.records += e.records;
    }
    std::printf("The CP/M directory of drive %s, read through the line, holds %zu file%s:\n",
                drive_word.c_str(), files.size(), files.size() == 1 ? "" : "s");
    for (const auto& [key, f] : files)
        std::printf("  %-12s user %2d, %d entr%s, %4d records (%d bytes)\n", key.second.c_str(),
                    key.first, f.entries, f.entries == 1 ? "y" : "ies", f.records,
                    f.records * RECORD_SIZE);
    return 1;
}

int run_get(Session& session, const std::string& drive_word, const std::string& name,
            const std::string& path, int user) {
    Request drive;
    std::vector<Entry> entries;
    if (cpm_drive(drive_word, drive) != 1 || read_directory(session, drive, entries) != 1)
        return -1;
    // The comparison below is exact, so the typed name is folded to upper case first.
    std::string wanted = name;
    for (char& c : wanted)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<Entry> mine;
    for (const Entry& e : entries)
        if (e.user == user && e.name == wanted)
            mine.push_back(e);
    if (mine.empty()) {
        std::fprintf(stderr, "px8sim: The CP/M file %s is not in user area %d of drive %s.\n",
                     wanted.c_str(), user, drive_word.c_str());
        return -1;
    }
    // A file's entries can lie in any slots, so slot order says nothing about which part comes
    // first.
    std::sort(mine.begin(), mine.end(),
              [](const Entry& a, const Entry& b) { return a.extent < b.extent; });
    Bytes contents;
    for (const Entry& e : mine) {
        // Carries over from block to block: with 20 records the first block yields 16 and the
        // second 4.
        int left = e.records;
        for (int block : e.blocks) {
            // Block 143 ends at record 2560, the last on the disk; a higher number would address
            // records past it.
            if (block >= CPM_BLOCKS) {
                std::fprintf(stderr,
                             "px8sim: The directory entry of %s names block %d, beyond "
                             "the volume's 144 blocks.\n",
                             wanted.c_str(), block);
                return -1;
            }
            for (int r = 0; r < CPM_BLOCK_RECORDS && left > 0; ++r, --left) {
                Record data;
                if (cpm_read_record(session, drive, CPM_DIR_RECORD + CPM_BLOCK_RECORDS * block + r,
                                    data) != 1)
                    return -1;
                // Whole records are kept, so the size is always a multiple of 128 and includes any
                // filler after the text.
                contents.insert(contents.end(), data.begin(), data.end());
            }
        }
    }
    // Opened only once every record has been read, so a failed read leaves an existing host file
    // untouched.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
    // Closing flushes the buffer, so the test below also catches a write that fails only then, as
    // well as a failed open.
    out.close();
    if (!out) {
        std::fprintf(stderr, "px8sim: Cannot write %s.\n", path.c_str());
        return -1;
    }
    std::printf("Read the CP/M file %s (%zu records, %zu bytes) of drive %s through the line "
                "into %s.\n",
                wanted.c_str(), contents.size() / RECORD_SIZE, contents.size(), drive_word.c_str(),
                path.c_str());
    return 1;
}

} // namespace px8sim
