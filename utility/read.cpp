// Copying a CP/M file out to a host file.
//
// The file's entries are read in extent order and each entry's blocks in the
// order the entry lists them, which is the order of the data (CP/M takes the
// free block nearest the one before, so lists such as 5, 3, 4 are common).
//
// The data go to a temporary file beside the output name, which replaces the
// output only once the whole copy has succeeded: a failed copy leaves an
// existing file of that name (or the symbolic link by that name) as it was.
// An existing output is held meanwhile as an image is held (lock.h): one
// that a drive server serves, or another dyrexkit works on, by this name or
// any link, is refused, never replaced.
// Under -t the data are taken as CP/M text and written as host text (text.h).
#include "cpm.h"
#include "image.h"
#include "names.h"
#include "platform/identity.h"
#include "platform/lock.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes of the block at list position j (of k) that the read copies out for
// the entry at index: a whole block, except for the entry's last block, which
// holds its remaining records. A damaged record count is clamped to the block.
long bytes_of_block(int index, int j, int k) {
    if (j < k - 1)
        return BLK_SIZE;
    long bytes = (static_cast<long>(reccount(index)) - static_cast<long>(BLK_RECS) * j) * REC_SIZE;
    if (bytes < 0)
        return 0;
    return bytes > BLK_SIZE ? BLK_SIZE : bytes;
}

// Positions of the entries that match key, in extent order (entries of one
// extent number keep their table order). Returns how many.
int entries_of(const std::uint8_t* key, int* pos) {
    const int n = tbl_count();
    int count = 0;
    for (int i = 0; i < n; i++)
        if (name_matches(entries[i], key))
            pos[count++] = i;
    std::stable_sort(pos, pos + count,
                     [](int a, int b) { return entries[a][12] < entries[b][12]; });
    return count;
}

// A temporary file beside target, open for writing with the permissions the
// output should get. Its name is left in tmp. nullptr when none can be made.
FILE* open_beside(const std::string& target, std::string& tmp) {
    const auto folder = static_cast<std::size_t>(host_base_name(target.c_str()) - target.c_str());
    tmp = target.substr(0, folder) + "." + target.substr(folder) + ".XXXXXX";
    return host_create_temp(tmp, target.c_str());
}

// Can target take the output? Not the image itself, not a folder, not a
// file the user may not write.
bool output_allowed(FILE* fp_dsk, const std::string& target) {
    struct stat out_st {};
    if (stat(target.c_str(), &out_st) != 0)
        return true;
    HostFileId out_id{};
    HostFileId dsk_id{};
    if (host_id_of_name(target.c_str(), &out_id) && host_id_of_stream(fp_dsk, &dsk_id) &&
        host_same_file(out_id, dsk_id))
        return false;
    return !S_ISDIR(out_st.st_mode) && access(target.c_str(), W_OK) == 0;
}

struct Closer {
    void operator()(FILE* fp) const { std::fclose(fp); }
};

// Holds an existing output file until it is replaced (*held gets the
// stream, null when there is none). false after the message when another
// program holds it.
bool hold_output(const std::string& target, const char* outname, FILE** held) {
    switch (img_hold_name(target.c_str(), held)) {
    case 1:
        return true;
    case 0:
        std::printf("Output file %s is in use: a drive server is serving it; stop it first.\n",
                    outname);
        return false;
    default:
        std::printf("Output file %s cannot be locked (%s); make sure no drive server serves it.\n",
                    outname, std::strerror(errno));
        return true;
    }
}

// Writes size bytes of a block to out, as they stand or, under -t, as host
// text. false after the message of a failed write.
bool put_data(const std::uint8_t* data, std::size_t size, FILE* out, const char* outname,
              TextOut& text) {
    static std::array<std::uint8_t, BLK_SIZE + 1> textbuf;
    if (opt_t) {
        size = txt_out(text, data, size, textbuf.data());
        data = textbuf.data();
    }
    if (std::fwrite(data, 1, size, out) != size) {
        std::printf("Cannot write to output file %s.\n", outname);
        return false;
    }
    return true;
}

// Copies the blocks of the entries at pos[0..count) to out. false after the
// message of a failed block read or output write.
bool copy_entries(FILE* fp_dsk, const int* pos, int count, FILE* out, const char* outname) {
    static std::array<std::uint8_t, BLK_SIZE> rdbuff;
    TextOut text{};
    for (int p = 0; p < count && !text.ended; p++) {
        const int i = pos[p];
        const block_t* list = order[i];
        int k = 0;
        while (k < EXT_BLOCKS && list[k] != 0)
            k++;
        for (int j = 0; j < k && !text.ended; j++) {
            if (blk_read(fp_dsk, rdbuff.data(), list[j]) != 1)
                return false;
            const auto bytes = static_cast<std::size_t>(bytes_of_block(i, j, k));
            if (!put_data(rdbuff.data(), bytes, out, outname, text))
                return false;
        }
    }
    std::uint8_t cr = 0;
    if (opt_t && txt_out_end(text, &cr) > 0 && std::fwrite(&cr, 1, 1, out) != 1) {
        std::printf("Cannot write to output file %s.\n", outname);
        return false;
    }
    return true;
}

} // namespace

int cpm_read_key(FILE* fp_dsk, const char* dskfile, const char* shown, const std::uint8_t* key,
                 const char* outname) {
    std::printf("Reading the CP/M file %s from filesystem %s.\n", shown, dskfile);
    int pos[NEXTENTS];
    const int count = entries_of(key, pos);
    // Look the file up before the host file is touched, so that a name that
    // is not on the volume leaves an existing host file of that name alone.
    if (count == 0) {
        std::printf("Cannot find CP/M file %s.\n", shown);
        return -1;
    }
    const std::string target = host_link_target(outname);
    if (!output_allowed(fp_dsk, target)) {
        std::printf("Cannot open output file %s.\n", outname);
        return -1;
    }
    FILE* held_fp = nullptr;
    if (!hold_output(target, outname, &held_fp))
        return -1;
    std::unique_ptr<FILE, Closer> held(held_fp);
    std::string tmp;
    FILE* out = open_beside(target, tmp);
    if (out == nullptr) {
        std::printf("Cannot open output file %s.\n", outname);
        return -1;
    }
    bool copied = copy_entries(fp_dsk, pos, count, out, outname);
    if (std::fclose(out) != 0 && copied) {
        std::printf("Cannot write to output file %s.\n", outname);
        copied = false;
    }
    if (copied && !host_replace_held(tmp.c_str(), target.c_str(), held.release())) {
        std::printf("Cannot write to output file %s.\n", outname);
        copied = false;
    }
    if (!copied) {
        std::remove(tmp.c_str());
        return -1;
    }
    std::printf("Copied CP/M file %s to output file %s.\n", shown, outname);
    return 1;
}

int cpm_read(FILE* fp_dsk, const char* dskfile, const char* binfile, int user) {
    char msdos[NAME_BUF];
    std::uint8_t fname[NAME_BUF];
    convert_name(msdos, binfile, 2);
    make_key(fname, user, binfile);
    return cpm_read_key(fp_dsk, dskfile, binfile, fname, msdos);
}
