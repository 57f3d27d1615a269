// Holding an image file for one program, on POSIX systems: flock (see
// lock.h). The lock belongs to the stream's open file and ends when the
// stream is closed or the program ends, however it ends.
#include "lock.h"

#include <cerrno>
#include <sys/file.h>

int img_lock(std::FILE* fp, int exclusive) {
    int rc;
    do
        rc = ::flock(fileno(fp), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return 1;
    return errno == EWOULDBLOCK ? 0 : -1;
}
