// Opening, using and closing the volume of a folder drive (see folder.h).
#include "folder.h"

#include <algorithm>
#include <cstring>

#include "fold.h"
#include "platform/lock.h"

namespace {

// Does [pos, pos + size) lie within the disk?
bool within(long pos, std::size_t size) {
    return pos >= 0 && size <= std::size_t(DISK_BYTES) && pos <= DISK_BYTES - long(size);
}

constexpr int DIR_FIRST = int(SYS_BYTES / REC_SIZE); // directory records, from 0
constexpr int DIR_END = DIR_FIRST + BLK_RECS;

} // namespace

FoldVol* fold_open(const char* path, int writable, char letter, int verbose, int text,
                   char* why, std::size_t whylen) {
    why[0] = '\0';
    std::FILE* fp = hold_folder(path, writable, why, whylen);
    if (fp == nullptr)
        return nullptr;
    auto* v = new FoldVol{};
    v->fv_fp = fp;
    v->fv_writable = writable;
    v->fv_verbose = verbose;
    v->fv_text = text;
    v->fv_letter = letter;
    v->fv_path = path;
    if (writable)
        host_clean(v->fv_path);
    (void)vol_build(*v);
    return v;
}

FoldVol* fold_open_quiet(const char* path, int writable, std::vector<std::string>* said) {
    auto* v = new FoldVol{};
    v->fv_writable = writable;
    v->fv_said = said;
    v->fv_path = path;
    (void)vol_build(*v);
    return v;
}

int fold_get(const FoldVol* v, long pos, void* data, std::size_t size) {
    if (v == nullptr || !within(pos, size))
        return IMG_SHORT;
    std::memcpy(data, v->fv_disk.data() + pos, size);
    return 1;
}

int fold_put(FoldVol* v, long pos, const void* data, std::size_t size) {
    if (v == nullptr || !within(pos, size))
        return IMG_SHORT;
    if (!v->fv_writable)
        return FOLD_PROTECTED;
    if (size == 0)
        return 1;
    // The blocks of a file the host holds read-only take no write.
    for (long r = pos / REC_SIZE; r <= (pos + long(size) - 1) / REC_SIZE; ++r)
        if (r >= DIR_END && vol_locked(*v, int((r - DIR_FIRST) / BLK_RECS))) {
            say(*v, "refuses a write into block %ld: it holds a file that is read-only in the "
                    "folder.", (r - DIR_FIRST) / BLK_RECS);
            return FOLD_READONLY;
        }
    std::memcpy(v->fv_disk.data() + pos, data, size);
    bool directory = false, data_area = false;
    const long last = (pos + long(size) - 1) / REC_SIZE;
    for (long r = pos / REC_SIZE; r <= last; ++r) {
        if (r < DIR_FIRST)
            continue; // the system area
        if (r < DIR_END) {
            directory = true;
            continue;
        }
        v->fv_wrote[std::size_t(r)] = 1;
        v->fv_dirty[std::size_t((r - DIR_FIRST) / BLK_RECS)] = 1;
        data_area = true;
    }
    if (directory)
        return vol_sync(*v, SyncPoint::write) == 1 ? 1 : FOLD_UNSAVED;
    // Data that a file waits for let it reach the folder as soon as they are
    // all there (as when COPY writes the directory before the data).
    if (data_area && v->fv_waiting > 0 && vol_sync(*v, SyncPoint::data) != 1)
        return FOLD_UNSAVED;
    return 1;
}

int fold_flush(FoldVol* v) {
    if (v == nullptr)
        return FOLD_UNSAVED;
    return vol_sync(*v, SyncPoint::flush) == 1 ? 1 : FOLD_UNSAVED;
}

int fold_reload(FoldVol* v) {
    if (v == nullptr)
        return FOLD_UNSAVED;
    if (vol_sync(*v, SyncPoint::end) != 1) {
        say(*v, "keeps the PX-8's disk as it is: the folder did not take all its changes.");
        return FOLD_UNSAVED;
    }
    // The same files with the same sizes and times: the folder is what the
    // volume holds, and the volume stays as the PX-8 knows it. A folder that
    // cannot be read now (removed, say) leaves the volume as it is too.
    std::vector<Seen> now;
    std::string why;
    if (host_list(v->fv_path, now, why) != 1) {
        say(*v, "cannot read the folder %s (%s); the PX-8's disk stays as it is.",
            v->fv_path.c_str(), why.c_str());
        return 1;
    }
    if (now.size() == v->fv_seen.size() &&
        std::equal(now.begin(), now.end(), v->fv_seen.begin(), [](const Seen& a, const Seen& b) {
            return a.name == b.name && a.size == b.size && a.time == b.time;
        }))
        return 1;
    (void)vol_build(*v);
    return 1;
}

int fold_close(FoldVol* v) {
    if (v == nullptr)
        return FOLD_UNSAVED;
    const int rc = vol_sync(*v, SyncPoint::end);
    if (v->fv_fp != nullptr) // a quiet volume holds no lock of its own
        (void)release_folder(v->fv_fp);
    delete v;
    return rc == 1 ? 1 : FOLD_UNSAVED;
}

int fold_save(FoldVol* v) {
    if (v == nullptr)
        return FOLD_UNSAVED;
    return vol_sync(*v, SyncPoint::end) == 1 ? 1 : FOLD_UNSAVED;
}

bool fold_unsaved(const FoldVol* v) {
    if (v == nullptr || !v->fv_writable)
        return false;
    if (v->fv_waiting > 0)
        return true;
    return std::any_of(v->fv_dirty.begin(), v->fv_dirty.end(),
                       [](std::uint8_t b) { return b != 0; });
}
