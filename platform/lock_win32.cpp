// Holding an image file for one program, on Windows: LockFileEx (see
// lock.h). Windows' locks bar reading and writing the bytes they cover, so
// the lock covers one byte far beyond any image, where nothing is ever read
// or written: what it stands for is the whole file. The system drops it when
// the stream is closed or the program ends.
#include "lock.h"

#include <cerrno>
#include <io.h>
#include <windows.h>

namespace {

constexpr DWORD LOCK_AT_HIGH = 0x40000000; // byte 2^62 of the file

} // namespace

int img_lock(std::FILE* fp, int exclusive) {
    const intptr_t os = _get_osfhandle(_fileno(fp));
    if (os == -1) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = LOCK_AT_HIGH;
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(reinterpret_cast<HANDLE>(os), flags, 0, 1, 0, &at))
        return 1;
    if (GetLastError() == ERROR_LOCK_VIOLATION)
        return 0;
    errno = ENOLCK;
    return -1;
}
