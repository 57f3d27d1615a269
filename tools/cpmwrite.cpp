// Writing, erasing and renaming CP/M files through the line, as CP/M does it
// on the PX-8 (see run.h and cpmdisk.h).
//
// put reads the directory, takes the blocks that no entry lists (from the
// lowest on) and the free directory slots (from the lowest on), writes the
// file's data records (write type 2 for the first record of each block, 0
// for the others), then the directory records that hold its entries (write
// type 1, in ascending order). A file that exists already is replaced as
// PIP replaces it: the new one is written as NAME.$$$, then the old one is
// erased and NAME.$$$ renamed to NAME, so that the disk holds one of the two
// whole at every moment. era frees a file's entries, ren renames them; each
// command ends with a WRITEHST of the drive's unit.
//
// A partial last record is filled up with Ctrl-Z (0x1A), the end of a CP/M
// text file. Names are taken as CP/M names: upper case, at most 8 characters
// and a type of at most 3, none of them a space or one of . , ; : = ? * [ ] <
// > | / \ " (case does not matter on the command line).
#include "cpmdisk.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace px8sim {

namespace {

constexpr std::uint8_t FREE_SLOT = 0xE5;
constexpr std::uint8_t CTRL_Z = 0x1A;

using Name = std::array<std::uint8_t, 11>;

// The 11 name bytes of a CP/M file name; 1, or -1 after a message.
int cpm_name(const std::string& text, Name& name) {
    const auto dot = text.find('.');
    const std::string base = text.substr(0, dot);
    const std::string type = dot == std::string::npos ? "" : text.substr(dot + 1);
    bool ok = !base.empty() && base.size() <= 8 && type.size() <= 3;
    name.fill(' ');
    for (std::size_t i = 0; ok && i < base.size() + type.size(); ++i) {
        const unsigned char c =
            static_cast<unsigned char>(i < base.size() ? base[i] : type[i - base.size()]);
        ok = c > 0x20 && c < 0x7F && std::strchr(".,;:=?*[]<>|/\\\"", c) == nullptr;
        name[i < base.size() ? i : 8 + i - base.size()] =
            static_cast<std::uint8_t>(std::toupper(c));
    }
    if (!ok)
        std::fprintf(stderr,
                     "px8sim: \"%s\" is no CP/M file name (NAME.TYP, 8 and 3 characters "
                     "at most).\n",
                     text.c_str());
    return ok ? 1 : -1;
}

std::string shown(const Name& name) {
    std::string base(name.begin(), name.begin() + 8), type(name.begin() + 8, name.end());
    base.erase(base.find_last_not_of(' ') + 1);
    type.erase(type.find_last_not_of(' ') + 1);
    return type.empty() ? base : base + "." + type;
}

std::uint8_t* entry(CpmDir& dir, int slot) {
    return dir.data() + CPM_ENTRY * slot;
}

// Does the entry in slot belong to the file of user area user and name?
bool of_file(const CpmDir& dir, int slot, int user, const Name& name) {
    const std::uint8_t* e = dir.data() + CPM_ENTRY * slot;
    if (e[0] != user)
        return false;
    for (int i = 0; i < 11; ++i)
        if ((e[1 + i] & 0x7F) != name[std::size_t(i)])
            return false;
    return true;
}

bool exists(const CpmDir& dir, int user, const Name& name) {
    for (int slot = 0; slot < CPM_ENTRIES; ++slot)
        if (of_file(dir, slot, user, name))
            return true;
    return false;
}

// Marks every entry of the file free; how many there were.
int erase_entries(CpmDir& dir, int user, const Name& name) {
    int n = 0;
    for (int slot = 0; slot < CPM_ENTRIES; ++slot)
        if (of_file(dir, slot, user, name)) {
            entry(dir, slot)[0] = FREE_SLOT;
            ++n;
        }
    return n;
}

// Gives every entry of the file the name to (the attribute bits stay).
void rename_entries(CpmDir& dir, int user, const Name& from, const Name& to) {
    for (int slot = 0; slot < CPM_ENTRIES; ++slot)
        if (of_file(dir, slot, user, from)) {
            std::uint8_t* e = entry(dir, slot);
            for (int i = 0; i < 11; ++i)
                e[1 + i] = static_cast<std::uint8_t>(to[std::size_t(i)] | (e[1 + i] & 0x80));
        }
}

// Changes the directory on the disk from before to after, then WRITEHST.
int commit(Session& session, const Request& drive, CpmDir& before, const CpmDir& after) {
    if (cpm_write_dir(session, drive, before, after) != 1)
        return -1;
    before = after;
    return 1;
}

// Writes data as the new file name (user area user) into free blocks and
// free slots of dir; dir gets its entries. 1, or -1 after a message.
int write_file(Session& session, const Request& drive, CpmDir& dir, int user, const Name& name,
               const Bytes& data, const std::string& drive_word) {
    std::vector<bool> used(CPM_BLOCKS, false);
    used[0] = true;
    std::vector<int> slots;
    for (int slot = 0; slot < CPM_ENTRIES; ++slot) {
        const std::uint8_t* e = entry(dir, slot);
        if (e[0] == FREE_SLOT) {
            slots.push_back(slot);
            continue;
        }
        for (int b = 16; b < 32 && e[b] != 0; ++b)
            if (e[b] < CPM_BLOCKS)
                used[e[b]] = true;
    }
    std::vector<int> free_blocks;
    for (int b = 1; b < CPM_BLOCKS; ++b)
        if (!used[std::size_t(b)])
            free_blocks.push_back(b);
    const int records = int((data.size() + RECORD_SIZE - 1) / RECORD_SIZE);
    const int blocks = (records + CPM_BLOCK_RECORDS - 1) / CPM_BLOCK_RECORDS;
    const int entries = std::max(1, (blocks + 15) / 16);
    if (blocks > int(free_blocks.size()) || entries > int(slots.size())) {
        std::fprintf(stderr,
                     "px8sim: Drive %s has %zu free blocks and %zu free directory entries; %s "
                     "needs %d and %d.\n",
                     drive_word.c_str(), free_blocks.size(), slots.size(), shown(name).c_str(),
                     blocks, entries);
        return -1;
    }
    // The data first, as CP/M writes them before the entries that list them.
    for (int r = 0; r < records; ++r) {
        std::array<std::uint8_t, RECORD_SIZE> record;
        record.fill(CTRL_Z);
        const std::size_t from = std::size_t(r) * RECORD_SIZE;
        std::copy_n(data.begin() + long(from),
                    std::min<std::size_t>(RECORD_SIZE, data.size() - from), record.begin());
        const int block = free_blocks[std::size_t(r / CPM_BLOCK_RECORDS)];
        const int at = CPM_DIR_RECORD + CPM_BLOCK_RECORDS * block + r % CPM_BLOCK_RECORDS;
        if (cpm_write_record(session, drive, at, record.data(),
                             r % CPM_BLOCK_RECORDS == 0 ? WT_NEW_BLOCK : WT_DATA) != 1)
            return -1;
    }
    for (int j = 0; j < entries; ++j) {
        std::uint8_t* e = entry(dir, slots[std::size_t(j)]);
        std::fill(e, e + CPM_ENTRY, std::uint8_t{0});
        e[0] = static_cast<std::uint8_t>(user);
        std::copy(name.begin(), name.end(), e + 1);
        const int held = std::min(16, blocks - 16 * j);
        const int in_entry = std::min(256, records - 256 * j);
        // Two logical extents of 128 records to an entry: the extent number
        // names the last one in use, the record count its records.
        const int last_extent = in_entry > 128 ? 1 : 0;
        e[12] = static_cast<std::uint8_t>(2 * j + last_extent);
        e[15] = static_cast<std::uint8_t>(in_entry - 128 * last_extent);
        for (int k = 0; k < held; ++k)
            e[16 + k] = static_cast<std::uint8_t>(free_blocks[std::size_t(16 * j + k)]);
    }
    return 1;
}

int read_host(const std::string& path, Bytes& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "px8sim: Cannot open %s.\n", path.c_str());
        return -1;
    }
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return 1;
}

} // namespace

int run_put(Session& session, const std::string& drive_word, const std::string& path,
            const std::string& name_word, int user) {
    Request drive;
    Name name, temp;
    Bytes data;
    CpmDir dir;
    if (cpm_drive(drive_word, drive) != 1 || cpm_name(name_word, name) != 1 ||
        read_host(path, data) != 1 || cpm_read_dir(session, drive, dir) != 1)
        return -1;
    CpmDir on_disk = dir;
    const bool replace = exists(dir, user, name);
    temp = name;
    std::copy_n("$$$", 3, temp.begin() + 8);
    const Name& target = replace ? temp : name;
    // A NAME.$$$ left by an earlier copy goes first, as PIP does it.
    if (erase_entries(dir, user, target) > 0 && commit(session, drive, on_disk, dir) != 1)
        return -1;
    if (write_file(session, drive, dir, user, target, data, drive_word) != 1 ||
        commit(session, drive, on_disk, dir) != 1)
        return -1;
    if (replace) {
        (void)erase_entries(dir, user, name);
        if (commit(session, drive, on_disk, dir) != 1)
            return -1;
        rename_entries(dir, user, temp, name);
        if (commit(session, drive, on_disk, dir) != 1)
            return -1;
    }
    if (cpm_writehst(session, drive) != 1)
        return -1;
    std::printf("Wrote %s (%zu bytes, %zu records) as the CP/M file %s of drive %s through the "
                "line%s.\n",
                path.c_str(), data.size(), (data.size() + RECORD_SIZE - 1) / RECORD_SIZE,
                shown(name).c_str(), drive_word.c_str(), replace ? ", replacing the old one" : "");
    return 1;
}

int run_era(Session& session, const std::string& drive_word, const std::string& name_word,
            int user) {
    Request drive;
    Name name;
    CpmDir dir;
    if (cpm_drive(drive_word, drive) != 1 || cpm_name(name_word, name) != 1 ||
        cpm_read_dir(session, drive, dir) != 1)
        return -1;
    CpmDir on_disk = dir;
    if (erase_entries(dir, user, name) == 0) {
        std::fprintf(stderr, "px8sim: The CP/M file %s is not in user area %d of drive %s.\n",
                     shown(name).c_str(), user, drive_word.c_str());
        return -1;
    }
    if (commit(session, drive, on_disk, dir) != 1 || cpm_writehst(session, drive) != 1)
        return -1;
    std::printf("Erased the CP/M file %s of drive %s through the line.\n", shown(name).c_str(),
                drive_word.c_str());
    return 1;
}

int run_ren(Session& session, const std::string& drive_word, const std::string& from_word,
            const std::string& to_word, int user) {
    Request drive;
    Name from, to;
    CpmDir dir;
    if (cpm_drive(drive_word, drive) != 1 || cpm_name(from_word, from) != 1 ||
        cpm_name(to_word, to) != 1 || cpm_read_dir(session, drive, dir) != 1)
        return -1;
    if (!exists(dir, user, from)) {
        std::fprintf(stderr, "px8sim: The CP/M file %s is not in user area %d of drive %s.\n",
                     shown(from).c_str(), user, drive_word.c_str());
        return -1;
    }
    if (exists(dir, user, to)) {
        std::fprintf(stderr, "px8sim: Drive %s holds a CP/M file %s already.\n", drive_word.c_str(),
                     shown(to).c_str());
        return -1;
    }
    CpmDir on_disk = dir;
    rename_entries(dir, user, from, to);
    if (commit(session, drive, on_disk, dir) != 1 || cpm_writehst(session, drive) != 1)
        return -1;
    std::printf("Renamed the CP/M file %s of drive %s to %s through the line.\n",
                shown(from).c_str(), drive_word.c_str(), shown(to).c_str());
    return 1;
}

} // namespace px8sim
