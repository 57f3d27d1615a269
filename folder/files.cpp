// The CP/M files of a directory, their folder names and their data (see
// fold.h).
#include "fold.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "names.h"

int cpm_files(const std::uint8_t* dir, std::array<CpmFile, NEXTENTS>& files) {
    int n = 0;
    for (int slot = 0; slot < NEXTENTS; ++slot) {
        const std::uint8_t* e = dir + EXT_SIZE * slot;
        if (e[0] > 31)
            continue; // a free slot, or no file (labels and the like)
        std::array<std::uint8_t, NAME_KEY> key;
        key[0] = e[0];
        for (int i = 1; i < NAME_KEY; ++i)
            key[std::size_t(i)] = e[i] & 0x7F;
        int f = 0;
        while (f < n && files[std::size_t(f)].key != key)
            ++f;
        if (f == n) {
            files[std::size_t(n)].key = key;
            files[std::size_t(n)].count = 0;
            ++n;
        }
        CpmFile& file = files[std::size_t(f)];
        CpmExt& x = file.ext[std::size_t(file.count++)];
        x.extent = e[12];
        x.reccnt = e[15];
        std::memcpy(x.blocks.data(), e + 16, EXT_BLOCKS);
        x.slot = slot;
    }
    for (int f = 0; f < n; ++f) {
        CpmFile& file = files[std::size_t(f)];
        std::stable_sort(file.ext.begin(), file.ext.begin() + file.count,
                         [](const CpmExt& a, const CpmExt& b) { return a.extent < b.extent; });
    }
    return n;
}

namespace {

// Appends the characters of one name part (name or type), stopping at the
// first space, with those a host name may not hold as X.
void host_part(std::string& out, const std::uint8_t* part, int width) {
    for (int i = 0; i < width; ++i) {
        const auto c = static_cast<unsigned char>(part[i] & 0x7F);
        if (c == ' ')
            break;
        out += isvalch(c, 2) ? static_cast<char>(c) : 'X';
    }
}

} // namespace

std::string host_name(const std::uint8_t* key) {
    // No full stop gets through from the name bytes, so the name can never
    // be hidden, nor "." or "..".
    std::string name;
    host_part(name, key + 1, 8);
    if (name.empty())
        name.push_back('X');
    std::string type;
    host_part(type, key + 9, 3);
    return type.empty() ? name : name + "." + type;
}

std::string cpm_shown(const std::uint8_t* key) {
    char text[13];
    return shown_name(text, key);
}

std::vector<std::uint8_t> file_data(const FoldVol& v, const CpmFile& f) {
    std::vector<std::uint8_t> data;
    for (int j = 0; j < f.count; ++j) {
        const CpmExt& x = f.ext[std::size_t(j)];
        int left = std::min(256, x.reccnt + ((x.extent & 1) != 0 ? 128 : 0));
        for (int p = 0; p < EXT_BLOCKS && left > 0; ++p) {
            const block_t b = x.blocks[std::size_t(p)];
            if (b == 0 || b >= NBLOCKS)
                break;
            const int records = std::min(left, BLK_RECS);
            const auto* at = v.fv_disk.data() + SYS_BYTES + long(b) * BLK_SIZE;
            data.insert(data.end(), at, at + records * REC_SIZE);
            left -= records;
        }
    }
    return data;
}

void say(const FoldVol& v, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (v.fv_said != nullptr) {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        v.fv_said->push_back(std::string("The folder drive ") + text);
        return;
    }
    std::printf("Drive %c: ", v.fv_letter);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}
