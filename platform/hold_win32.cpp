// Holding a folder for the run (lock.h), replacing a file and committing it
// to the disk (output.h), on Windows: the folder is held for the run
// through a handle on it whose share mode keeps a second writer out, a file
// is replaced by MoveFileEx in one step, and a file is committed with
// FlushFileBuffers.
//
// The hold: a writable folder is opened for reading and writing its entries
// and shared for reading only; a write-protected one for reading and shared
// for reading only. So any number of servers may read a folder, one alone
// may write it, and none writes while another reads it, as the advisory
// locks of POSIX give it. The handle also keeps the folder itself from
// being renamed or removed while it is served.
#include "lock.h"
#include "output.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>

namespace {

// The system's text for an error, without its final full stop and line end.
void reason_of(DWORD code, char* text, std::size_t size) {
    if (::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, static_cast<DWORD>(size),
                         nullptr) == 0)
        std::snprintf(text, size, "Windows error %lu", code);
    std::size_t end = std::strlen(text);
    while (end > 0 && std::strchr(" .\r\n", text[end - 1]) != nullptr)
        --end;
    text[end] = '\0';
}

} // namespace

std::FILE* hold_folder(const char* path, int writable, char* why, std::size_t whylen) {
    why[0] = '\0';
    char reason[160];
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reason_of(attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY,
                  reason, sizeof reason);
        std::snprintf(why, whylen, "a folder that cannot be opened (%s)", reason);
        return nullptr;
    }
    const DWORD access = writable ? GENERIC_READ | FILE_ADD_FILE : GENERIC_READ;
    const HANDLE h = ::CreateFileA(path, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            std::snprintf(why, whylen, "a folder that another program holds (its lock is taken)");
        } else if (error == ERROR_ACCESS_DENIED && writable) {
            std::snprintf(why, whylen,
                          "a folder that cannot be written (Access is denied); -r serves it");
        } else {
            reason_of(error, reason, sizeof reason);
            std::snprintf(why, whylen, "a folder that cannot be opened (%s)", reason);
        }
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY);
    std::FILE* fp = fd >= 0 ? ::_fdopen(fd, "r") : nullptr;
    if (fp == nullptr) {
        std::snprintf(why, whylen, "a folder that cannot be opened (%s)", std::strerror(errno));
        if (fd >= 0)
            ::_close(fd);
        else
            ::CloseHandle(h);
    }
    return fp;
}

int release_folder(std::FILE* fp) {
    return std::fclose(fp); // closing the handle ends the hold
}

int commit_file(std::FILE* fp) {
    if (std::fflush(fp) != 0)
        return -1;
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(fp)));
    return h != INVALID_HANDLE_VALUE && ::FlushFileBuffers(h) ? 1 : -1;
}

int replace_file(const char* from, const char* to) {
    if (::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 1;
    switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        errno = EACCES;
        break;
    default:
        errno = EIO;
        break;
    }
    return -1;
}

int commit_folder(const char*) {
    // Windows commits a folder's entries with the rename itself
    // (MOVEFILE_WRITE_THROUGH); a folder handle cannot be flushed.
    return 1;
}
