// Volume access: the record, block and entry I/O, and the small helpers on
// records, keys and block lists. See volume.h.
#include "volume.h"

#include <cstring>

#include "image.h"

namespace vol {

Volume::Volume() {
    for (int i = 0; i < NEXTENTS; i++) {
        entries[i] = dfnbuff.data() + HEAD_SIZE * i;
        blocks[i] = dabbuff.data() + NBLOCKS * i;
        order[i] = ordbuff.data() + EXT_BLOCKS * i;
    }
}

Volume::~Volume() {
    if (fp != nullptr)
        std::fclose(fp);
}

Outcome close(Volume& v) {
    Outcome out;
    if (v.fp == nullptr)
        return out;
    const bool flushed = std::fflush(v.fp) == 0;
    if (std::fclose(v.fp) != 0 || !flushed)
        out.fail("Cannot write disk file %s.", v.name.c_str());
    v.fp = nullptr;
    v.d88.reset();
    v.count = 0;
    return out;
}

namespace {

// Why a block or entry transfer failed, as the end of its message: "." for a
// flat image, the reason for a D88 image.
const char* reason(int rc) {
    switch (rc) {
    case IMG_MISSING:
        return ": its sectors are missing from the D88 image.";
    case IMG_PROTECTED:
        return ": the D88 image is write-protected.";
    default:
        return ".";
    }
}

// Moves size bytes at offset pos through the image layer; true, or false
// after the message for a failed seek or "Cannot <verb> CP/M <what> <number>...".
bool move(Volume& v, long pos, std::uint8_t* data, std::size_t size, bool write, const char* what,
          unsigned number, Outcome& out) {
    long at = 0;
    int rc = write ? img_put(v.fp, v.d88.get(), pos, data, size, &at)
                   : img_get(v.fp, v.d88.get(), pos, data, size, &at);
    // A flush that fails has not written the data either.
    if (rc == 1 && write && std::fflush(v.fp) != 0)
        rc = IMG_SHORT;
    if (rc == 1)
        return true;
    if (rc == IMG_NOSEEK)
        return out.fail("Cannot seek to %ld in CP/M file system.", at);
    return out.fail("Cannot %s CP/M %s %u%s", write ? "write" : "read", what, number, reason(rc));
}

// One block or one directory entry; a number outside the volume fails as a
// transfer past its end would.
bool move_block(Volume& v, std::uint8_t* data, int block, bool write, Outcome& out) {
    if (block < 0 || block >= NBLOCKS)
        return out.fail("Cannot %s CP/M block %d.", write ? "write" : "read", block);
    return move(v, SYS_BYTES + static_cast<long>(BLK_SIZE) * block, data, BLK_SIZE, write, "block",
                static_cast<unsigned>(block), out);
}

bool move_extent(Volume& v, std::uint8_t* data, int extent, bool write, Outcome& out) {
    if (extent < 0 || extent >= NEXTENTS)
        return out.fail("Cannot %s CP/M extent %u.", write ? "write" : "read",
                        static_cast<unsigned>(extent));
    return move(v, SYS_BYTES + static_cast<long>(EXT_SIZE) * extent, data, EXT_SIZE, write,
                "extent", static_cast<unsigned>(extent), out);
}

} // namespace

bool blk_read(Volume& v, std::uint8_t* data, int block, Outcome& out) {
    if (v.debug >= 9)
        out.say(Severity::trace, "Read: disk block %d.", block);
    if (v.debug >= 12) {
        std::memset(data, FREE_MARK, BLK_SIZE);
        return true;
    }
    return move_block(v, data, block, false, out);
}

bool blk_write(Volume& v, const std::uint8_t* data, int block, Outcome& out) {
    if (v.debug >= 9)
        out.say(Severity::trace, "Write: disk block %d.", block);
    if (v.debug >= 12)
        return true;
    return move_block(v, const_cast<std::uint8_t*>(data), block, true, out);
}

bool ext_read(Volume& v, std::uint8_t* data, int extent, Outcome& out) {
    if (v.debug >= 6)
        out.say(Severity::trace, "Read: disk extent %u.", static_cast<unsigned>(extent));
    return move_extent(v, data, extent, false, out);
}

bool ext_write(Volume& v, const std::uint8_t* data, int extent, Outcome& out) {
    if (v.debug >= 6)
        out.say(Severity::trace, "Write: disk extent %u.", static_cast<unsigned>(extent));
    return move_extent(v, const_cast<std::uint8_t*>(data), extent, true, out);
}

bool ext_write_run(Volume& v, const std::uint8_t* data, int first, int count, Outcome& out) {
    if (v.debug >= 6)
        for (int e = first; e < first + count; e++)
            out.say(Severity::trace, "Write: disk extent %u.", static_cast<unsigned>(e));
    if (first < 0 || count < 1 || first + count > NEXTENTS)
        return out.fail("Cannot write CP/M extent %u.", static_cast<unsigned>(first));
    // One transfer: on a flat image the entries reach the file together or
    // not at all (on a D88 image, one write per sector they lie in).
    const auto size = static_cast<std::size_t>(EXT_SIZE) * static_cast<std::size_t>(count);
    return move(v, SYS_BYTES + static_cast<long>(EXT_SIZE) * first, const_cast<std::uint8_t*>(data),
                size, true, "extent", static_cast<unsigned>(first), out);
}

int reccount(const Volume& v, int index) {
    const std::uint8_t* head = v.entries[index];
    int recs = head[15] + ((head[12] & 1) != 0 ? 128 : 0);
    return recs > 256 ? 256 : recs;
}

int search(std::uint8_t* const* list, int total, const std::uint8_t* value) {
    if (total <= 0)
        return 1;
    int lo = 0;
    int hi = total - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int cmp = std::memcmp(value, list[mid], KEY_SIZE);
        if (cmp < 0)
            hi = mid - 1;
        else if (cmp > 0)
            lo = mid + 1;
        else
            return mid;
    }
    return total + 1;
}

void sort(block_t* list, int total) {
    int gap = 1;
    while (gap <= total)
        gap = 3 * gap + 1;
    gap /= 3;
    while (gap > 0) {
        for (int i = gap; i < total; i++) {
            block_t tmp = list[i];
            int k = i;
            while (k >= gap && list[k - gap] > tmp) {
                list[k] = list[k - gap];
                k -= gap;
            }
            list[k] = tmp;
        }
        gap /= 3;
    }
}

} // namespace vol
