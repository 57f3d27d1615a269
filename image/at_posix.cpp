// Positioned transfers on POSIX systems (see at.h).
#include "at.h"

#include <cerrno>
#include <unistd.h>

// Repeats pread or pwrite until size bytes have moved, the file ends or a call fails; the
// descriptor's own offset stays put.
long img_io_at(std::FILE* fp, long offset, void* data, std::size_t size, bool write) {
    const int fd = ::fileno(fp);
    if (fd < 0)
        return IMG_NO_DESCRIPTOR;
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // After 100 of 128 bytes at offset 256, the next round asks for 28 at 356.
        const ssize_t n = write ? ::pwrite(fd, bytes + done, size - done, off_t(offset) + off_t(done))
                                : ::pread(fd, bytes + done, size - done, off_t(offset) + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes that earlier rounds moved go uncounted here.
        if (n < 0)
            return -1;
        if (n == 0)
            break; // the end of the file
        done += std::size_t(n);
    }
    return long(done);
}
