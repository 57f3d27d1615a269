// Runs of -w, -r and -e over several file names. See batch.h.
#include "batch.h"
#include "names.h"
#include "platform/paths.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr int PATH_BUF = 261;                // a host name of up to 260 characters
constexpr int OUT_BUF = PATH_BUF + NAME_BUF; // a folder, a slash and a CP/M name

// Loads the directory again after the volume changed. -1 after its message.
int reload(FILE* fp_dsk, MAPS* pm) {
    tbl_init();
    std::memset(pm, 0, sizeof *pm);
    if (init(fp_dsk, pm) != 1) {
        std::printf("Cannot initialise data tables.\n");
        return -1;
    }
    return 1;
}

bool volume_full(const MAPS* pm) {
    return std::count(pm->freeblk, pm->freeblk + NBLOCKS, 1) == 0 ||
           std::count(pm->freeext, pm->freeext + NEXTENTS, 1) == 0;
}

// Keys (user number and 11 name bytes without attribute bits) of the files
// that the pattern of name matches in user area user, in directory order, one
// per file. Returns how many.
int matching_files(const char* name, int user, std::array<std::uint8_t, NAME_KEY>* keys) {
    std::uint8_t pat[NAME_KEY];
    make_pattern(pat, user, name);
    int count = 0;
    const int n = tbl_count();
    for (int i = 0; i < n; i++) {
        if (!pattern_matches(entries[i], pat))
            continue;
        std::array<std::uint8_t, NAME_KEY> key;
        key[0] = entries[i][0];
        for (int b = 1; b < NAME_KEY; b++)
            key[static_cast<std::size_t>(b)] = entries[i][b] & 0x7F;
        if (std::find(keys, keys + count, key) == keys + count)
            keys[count++] = key;
    }
    return count;
}

// Where the read of a file whose host name is host goes.
const char* output_path(char* buf, const char* host, const char* output, bool into_folder) {
    if (output == nullptr)
        return host;
    if (!into_folder)
        return output;
    const char* sep = output[0] != '\0' && *host_base_name(output) == '\0' ? "" : "/";
    std::snprintf(buf, OUT_BUF, "%s%s%s", output, sep, host);
    return buf;
}

// Reads (or, for erase, erases) every file that the pattern name matches.
int each_match(FILE* fp_dsk, const char* dskfile, const char* name, int user, bool erase,
               const char* output, bool into_folder, MAPS* pm) {
    static std::array<std::array<std::uint8_t, NAME_KEY>, NEXTENTS> keys;
    const int count = matching_files(name, user, keys.data());
    if (count == 0) {
        std::printf(erase ? "Deleting the CP/M file %s from filesystem %s.\n"
                          : "Reading the CP/M file %s from filesystem %s.\n",
                    name, dskfile);
        std::printf("Cannot find CP/M file %s.\n", name);
        return -1;
    }
    int result = 1;
    for (int k = 0; k < count; k++) {
        const std::uint8_t* key = keys[static_cast<std::size_t>(k)].data();
        char shown[16];
        shown_name(shown, key);
        if (erase) {
            if (cpm_erase_key(fp_dsk, dskfile, shown, key) != 1)
                result = -1;
            continue;
        }
        char host[NAME_BUF];
        char out[OUT_BUF];
        convert_name(host, shown, 2);
        if (cpm_read_key(fp_dsk, dskfile, shown, key,
                         output_path(out, host, output, into_folder)) != 1)
            result = -1;
    }
    if (erase && reload(fp_dsk, pm) != 1)
        return -1;
    return result;
}

} // namespace

int run_writes(FILE* fp_dsk, const char* dskfile, char* const* names, int count, int user,
               MAPS* pm) {
    static char binfile[PATH_BUF];
    int result = 1;
    for (int i = 0; i < count; i++) {
        std::snprintf(binfile, sizeof binfile, "%s", names[i]);
        const int status = cpm_write(fp_dsk, dskfile, binfile, user, pm);
        if (status != 1)
            result = -1;
        if (reload(fp_dsk, pm) != 1)
            return -1;
        if (status != 1 && i + 1 < count && volume_full(pm)) {
            std::printf("Filesystem %s is full; %d more files are not copied.\n", dskfile,
                        count - i - 1);
            return -1;
        }
    }
    return result;
}

int run_reads(FILE* fp_dsk, const char* dskfile, char* const* names, int count, int user,
              const char* output, bool into_folder) {
    int result = 1;
    for (int i = 0; i < count; i++) {
        const char* name = names[i];
        int status;
        if (has_wildcards(name)) {
            status = each_match(fp_dsk, dskfile, name, user, false, output, into_folder, nullptr);
        } else if (output == nullptr) {
            status = cpm_read(fp_dsk, dskfile, name, user);
        } else {
            std::uint8_t key[NAME_BUF];
            char host[NAME_BUF];
            char out[OUT_BUF];
            make_key(key, user, name);
            convert_name(host, name, 2);
            status = cpm_read_key(fp_dsk, dskfile, name, key,
                                  output_path(out, host, output, into_folder));
        }
        if (status != 1)
            result = -1;
    }
    return result;
}

int run_erases(FILE* fp_dsk, const char* dskfile, char* const* names, int count, int user,
               MAPS* pm) {
    int result = 1;
    for (int i = 0; i < count; i++) {
        int status;
        if (has_wildcards(names[i])) {
            status = each_match(fp_dsk, dskfile, names[i], user, true, nullptr, false, pm);
        } else {
            status = cpm_erase(fp_dsk, dskfile, names[i], user);
            if (reload(fp_dsk, pm) != 1)
                return -1;
        }
        if (status != 1)
            result = -1;
    }
    return result;
}
