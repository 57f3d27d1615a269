// The pool of D88 maps, keyed by stream, and opening and closing image files
// (see image.h).
#include "image.h"

#include <array>
#include <cerrno>

namespace {

std::array<D88MAP, IMG_POOL> pool;
D88MAP spare; // scanned into when the pool is full, to tell flat from D88

D88MAP* entry_of(const std::FILE* fp) {
    if (fp == nullptr)
        return nullptr;
    for (D88MAP& m : pool)
        if (m.dm_fp == fp)
            return &m;
    return nullptr;
}

D88MAP* free_entry() {
    for (D88MAP& m : pool)
        if (m.dm_fp == nullptr)
            return &m;
    return nullptr;
}

// An unbuffered stream on name, or null.
std::FILE* open_unbuffered(const char* name, const char* mode) {
    std::FILE* fp = std::fopen(name, mode);
    if (fp != nullptr)
        std::setvbuf(fp, nullptr, _IONBF, 0);
    return fp;
}

} // namespace

int img_attach(std::FILE* fp, char* why, std::size_t whylen) {
    D88MAP* m = entry_of(fp);
    if (m == nullptr)
        m = free_entry();
    D88MAP* into = m != nullptr ? m : &spare;
    into->dm_fp = nullptr; // an entry being scanned belongs to no stream
    const int format = img_scan(fp, into, why, whylen);
    if (format != IMG_D88)
        return format;
    if (m == nullptr) {
        std::snprintf(why, whylen, "a D88 image beyond the %d that can be open at once", IMG_POOL);
        return -1;
    }
    m->dm_fp = fp;
    return IMG_D88;
}

void img_detach(std::FILE* fp) {
    if (D88MAP* m = entry_of(fp))
        m->dm_fp = nullptr;
}

const D88MAP* img_of(const std::FILE* fp) {
    return entry_of(fp);
}

std::FILE* img_open(const char* name, int writable, char* why, std::size_t whylen) {
    why[0] = '\0';
    // Recognise the file on a stream of its own first: whether a D88 image
    // is write-protected decides how the stream that serves it is opened. A
    // file that cannot be written may still be a write-protected D88 image.
    std::FILE* probe = std::fopen(name, writable ? "rb+" : "rb");
    const bool probe_writes = probe != nullptr && writable;
    const int open_error = errno;
    if (probe == nullptr && writable)
        probe = std::fopen(name, "rb");
    if (probe == nullptr)
        return nullptr;
    if (img_attach(probe, why, whylen) == -1) {
        std::fclose(probe);
        return nullptr;
    }
    D88MAP* m = entry_of(probe);
    const bool read_only = !writable || (m != nullptr && m->dm_protected);
    std::FILE* fp = nullptr;
    if (read_only || probe_writes)
        fp = open_unbuffered(name, read_only ? "rb" : "rb+");
    else
        errno = open_error;
    if (m != nullptr)
        m->dm_fp = fp; // the same file's map, now under the stream that serves it
    std::fclose(probe);
    return fp;
}

int img_close(std::FILE* fp) {
    img_detach(fp);
    return std::fclose(fp);
}
