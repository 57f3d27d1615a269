// Opening and closing an image file for serving, with its D88 map (see
// image.h).
#include "image.h"

#include <cerrno>
#include <memory>

namespace {

// An unbuffered stream on name, or null.
std::FILE* open_unbuffered(const char* name, const char* mode) {
    std::FILE* fp = std::fopen(name, mode);
    if (fp != nullptr)
        std::setvbuf(fp, nullptr, _IONBF, 0);
    return fp;
}

} // namespace

std::FILE* img_open(const char* name, int writable, const D88MAP** map, char* why,
                    std::size_t whylen) {
    why[0] = '\0';
    *map = nullptr;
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
    auto scanned = std::make_unique<D88MAP>();
    const int format = img_scan(probe, scanned.get(), why, whylen);
    std::fclose(probe);
    if (format == -1)
        return nullptr;
    const bool d88 = format == IMG_D88;
    const bool read_only = !writable || (d88 && scanned->dm_protected);
    std::FILE* fp = nullptr;
    if (read_only || probe_writes)
        fp = open_unbuffered(name, read_only ? "rb" : "rb+");
    else
        errno = open_error;
    if (fp != nullptr && d88)
        *map = scanned.release(); // the same file's map, for the stream that serves it
    return fp;
}

int img_close(std::FILE* fp, const D88MAP* map) {
    delete map;
    return fp != nullptr ? std::fclose(fp) : 0;
}
