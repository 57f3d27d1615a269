// Reading and writing bytes of a disk at their flat-image offsets, on
// either format (see image.h).
#include "image.h"

#include "at.h"

namespace {

// A run of bytes that lie one after another in the file.
struct Run {
    long at;          // file offset of its first byte
    std::size_t size; // its length
};

// Where the next run of [pos, pos + size) lies in a D88 image: from pos to
// the end of the range or of the last record that follows on in the file.
// False when a record of the run is missing or beyond the disk.
bool next_run(const D88MAP* m, long pos, std::size_t size, Run* run) {
    long record = pos / SECSIZE;
    if (pos < 0 || record >= DISK_RECORDS || m->dm_where[record] == 0)
        return false;
    const long offset_in = pos % SECSIZE;
    run->at = long(m->dm_where[record]) + offset_in;
    std::size_t n = std::size_t(SECSIZE - offset_in);
    while (n < size && record + 1 < DISK_RECORDS &&
           m->dm_where[record + 1] == m->dm_where[record] + SECSIZE) {
        ++record;
        n += SECSIZE;
    }
    run->size = n < size ? n : size;
    return true;
}

// Every record of [pos, pos + size) has its sector in the image.
bool all_there(const D88MAP* m, long pos, std::size_t size) {
    if (size == 0)
        return true;
    if (pos < 0)
        return false;
    const long last = (pos + long(size) - 1) / SECSIZE;
    if (last >= DISK_RECORDS)
        return false;
    for (long r = pos / SECSIZE; r <= last; ++r)
        if (m->dm_where[r] == 0)
            return false;
    return true;
}

int seek(std::FILE* fp, long offset, long* at) {
    if (at != nullptr)
        *at = offset;
    return fp != nullptr && std::fseek(fp, offset, SEEK_SET) == 0 ? 1 : IMG_NOSEEK;
}

// Moves one run at file offset `offset`: on the stream after a seek, or,
// `positioned`, on its descriptor at the offset (a stream without one goes
// the first way). 1, IMG_NOSEEK or IMG_SHORT.
int move_run(std::FILE* fp, long offset, void* data, std::size_t size, long* at, bool write,
             bool positioned) {
    if (positioned && fp != nullptr) {
        const long moved = img_io_at(fp, offset, data, size, write);
        if (moved != IMG_NO_DESCRIPTOR) {
            if (at != nullptr)
                *at = offset;
            return moved == long(size) ? 1 : IMG_SHORT;
        }
    }
    if (seek(fp, offset, at) != 1)
        return IMG_NOSEEK;
    const std::size_t moved = write ? std::fwrite(data, 1, size, fp) : std::fread(data, 1, size, fp);
    return moved == size ? 1 : IMG_SHORT;
}

// One transfer on the image of map m (null: flat), the direction chosen by
// `write`, run by run.
int transfer(std::FILE* fp, const D88MAP* m, long pos, void* data, std::size_t size, long* at,
             bool write, bool positioned) {
    if (m == nullptr)
        return move_run(fp, pos, data, size, at, write, positioned);
    if (!all_there(m, pos, size)) {
        if (at != nullptr)
            *at = pos;
        return IMG_MISSING;
    }
    if (write && m->dm_protected)
        return IMG_PROTECTED;
    auto* bytes = static_cast<unsigned char*>(data);
    long first_at = -1;
    while (size > 0) {
        Run run{};
        (void)next_run(m, pos, size, &run); // every record is there
        if (first_at < 0)
            first_at = run.at;
        if (const int rc = move_run(fp, run.at, bytes, run.size, at, write, positioned); rc != 1)
            return rc;
        bytes += run.size;
        pos += long(run.size);
        size -= run.size;
    }
    if (at != nullptr && first_at >= 0)
        *at = first_at;
    return 1;
}

} // namespace

int img_get(std::FILE* fp, const D88MAP* map, long pos, void* data, std::size_t size, long* at) {
    return transfer(fp, map, pos, data, size, at, false, false);
}

int img_put(std::FILE* fp, const D88MAP* map, long pos, const void* data, std::size_t size,
            long* at) {
    return transfer(fp, map, pos, const_cast<void*>(data), size, at, true, false);
}

int img_get_at(std::FILE* fp, const D88MAP* map, long pos, void* data, std::size_t size,
               long* at) {
    return transfer(fp, map, pos, data, size, at, false, true);
}

int img_put_at(std::FILE* fp, const D88MAP* map, long pos, const void* data, std::size_t size,
               long* at) {
    return transfer(fp, map, pos, const_cast<void*>(data), size, at, true, true);
}
