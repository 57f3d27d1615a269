// Holding an image file for one program, on Windows: LockFileEx (see
// image.h). Windows' locks bar reading and writing the bytes they cover, so
// the lock covers one byte far beyond any image, where nothing is ever read
// or written: what it stands for is the whole file. The system drops it when
// the stream is closed or the program ends.
#include "image.h"

#include <cerrno>
#include <fcntl.h>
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

int img_hold_name(const char* name, std::FILE** held) {
    *held = nullptr;
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return 1;
        errno = EACCES;
        return -1;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return 1;
    // Every kind of sharing, so that a file that a drive server has open is
    // reached too.
    HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_SHARING_VIOLATION ? EBUSY : EACCES;
        return -1;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return 1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return -1;
    }
    std::FILE* fp = _fdopen(fd, "rb");
    if (fp == nullptr) {
        _close(fd);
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
