// Holding an image file for one program, on POSIX systems: flock (see
// image.h). The lock belongs to the stream's open file and ends when the
// stream is closed or the program ends, however it ends.
#include "image.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int img_lock(std::FILE* fp, int exclusive) {
    int rc;
    do
        rc = ::flock(fileno(fp), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return 1;
    return errno == EWOULDBLOCK ? 0 : -1;
}

int img_hold_name(const char* name, std::FILE** held) {
    *held = nullptr;
    struct stat st {};
    if (::stat(name, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 1 : -1;
    if (!S_ISREG(st.st_mode))
        return 1;
    // Non-blocking, so that a FIFO put there since the look above is no
    // reason to wait; nothing is read through the stream.
    const int fd = ::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::FILE* fp = ::fdopen(fd, "rb");
    if (fp == nullptr) {
        const int why = errno;
        ::close(fd);
        errno = why;
        return -1;
    }
    const int rc = img_lock(fp, 1);
    if (rc != 1) {
        const int why = errno;
        std::fclose(fp);
        errno = why;
        return rc;
    }
    *held = fp;
    return 1;
}
