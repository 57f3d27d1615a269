// Reading the CP/M volume of a drive through the line (see run.h).
//
// The volume's layout, as px8sim reads it: tracks 0 to 3 are the system
// area; from record 257 (track 4, sector 1) on come 144 blocks of 16 records
// (2,048 bytes), block b at records 257 + 16 b to 272 + 16 b. Block 0 is the
// directory: 64 entries of 32 bytes, each giving a user number (0xE5: free),
// a name of 8 + 3 bytes (bit 7 of the type bytes carries attributes), an
// extent number, a record count and 16 block numbers (0 ends the list). An
// entry holds its record count plus 128 when its extent number is odd.
#include "run.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>

namespace {

constexpr int DIRECTORY_RECORD = 257;
constexpr int BLOCK_RECORDS = 16;
constexpr int BLOCKS = 144;

struct Entry {
    int user;
    std::string name;
    int extent;
    int records;
    std::vector<int> blocks;
};

// Reads one record through the line; 1 with the record, -1 after a message.
int read_record(Session& session, const Request& drive, int record, Record& data) {
    const Job job = job_record(FN_READ, drive, record);
    Answer answer;
    const bool quiet = session.quiet;
    session.quiet = true;
    const int status = run_job(session, job, "", &answer);
    session.quiet = quiet;
    data = answer.data;
    return status;
}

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
    for (int r = 0; r < BLOCK_RECORDS; ++r) {
        Record data;
        if (read_record(session, drive, DIRECTORY_RECORD + r, data) != 1)
            return -1;
        for (int k = 0; k < 4; ++k) {
            const std::uint8_t* e = data.data() + 32 * k;
            if (e[0] > 31)
                continue;
            Entry entry{e[0], entry_name(e), e[12], std::min(256, e[15] + 128 * (e[12] & 1)), {}};
            for (int b = 16; b < 32 && e[b] != 0; ++b)
                entry.blocks.push_back(e[b]);
            std::sort(entry.blocks.begin(), entry.blocks.end());
            entries.push_back(entry);
        }
    }
    return 1;
}

int parse_drive(const std::string& word, Request& drive) {
    if (job_parse_drive(word, drive.unit, drive.drive) == 1)
        return 1;
    std::fprintf(stderr, "px8sim: \"%s\" names no drive.\n", word.c_str());
    return -1;
}

} // namespace

int run_dir(Session& session, const std::string& drive_word) {
    Request drive;
    std::vector<Entry> entries;
    if (parse_drive(drive_word, drive) != 1 || read_directory(session, drive, entries) != 1)
        return -1;
    struct File {
        int entries = 0;
        int records = 0;
    };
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
    if (parse_drive(drive_word, drive) != 1 || read_directory(session, drive, entries) != 1)
        return -1;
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
    std::sort(mine.begin(), mine.end(),
              [](const Entry& a, const Entry& b) { return a.extent < b.extent; });
    Bytes contents;
    for (const Entry& e : mine) {
        int left = e.records;
        for (int block : e.blocks) {
            if (block >= BLOCKS) {
                std::fprintf(stderr,
                             "px8sim: The directory entry of %s names block %d, beyond "
                             "the volume's 144 blocks.\n",
                             wanted.c_str(), block);
                return -1;
            }
            for (int r = 0; r < BLOCK_RECORDS && left > 0; ++r, --left) {
                Record data;
                if (read_record(session, drive, DIRECTORY_RECORD + BLOCK_RECORDS * block + r,
                                data) != 1)
                    return -1;
                contents.insert(contents.end(), data.begin(), data.end());
            }
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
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
