// The folder drive's system calls on Windows (see hold.h): the folder is
// held for the run through a handle on it whose share mode keeps a second
// writer out, a file is replaced by MoveFileEx in one step, and a file is
// committed with FlushFileBuffers. A new file is made with CREATE_NEW on the
// name itself (FILE_FLAG_OPEN_REPARSE_POINT), so a link or junction of that
// name is never followed, and a file moves only into a folder that is no
// reparse point.
//
// The hold: a writable folder is opened for reading and writing its entries
// and shared for reading only; a write-protected one for reading and shared
// for reading only. So any number of servers may read a folder, one alone
// may write it, and none writes while another reads it, as the advisory
// locks of POSIX give it. The handle also keeps the folder itself from
// being renamed or removed while it is served.
#include "hold.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>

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

// errno for the system's error code, as the C library's callers read it.
void set_errno(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        errno = ENAMETOOLONG;
        break;
    default:
        errno = EIO;
        break;
    }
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
    set_errno(::GetLastError());
    return -1;
}

int commit_folder(const char*) {
    // Windows commits a folder's entries with the rename itself
    // (MOVEFILE_WRITE_THROUGH); a folder handle cannot be flushed.
    return 1;
}

std::FILE* create_new(const char* path, const char*) {
    // A read-only file is never replaced, so the attributes of the file
    // replaced need not be carried over.
    const HANDLE h = ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno(::GetLastError());
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    std::FILE* fp = fd >= 0 ? ::_fdopen(fd, "wb") : nullptr;
    if (fp == nullptr) {
        if (fd >= 0)
            ::_close(fd);
        else
            ::CloseHandle(h);
        ::DeleteFileA(path);
        errno = EIO;
    }
    return fp;
}

int move_into(const char* from, const char* folder, const char* name) {
    const DWORD attributes = ::GetFileAttributesA(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        set_errno(::GetLastError());
        return -1;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? ELOOP : ENOTDIR;
        return -1;
    }
    const std::string to = std::string(folder) + "\\" + name;
    if (::MoveFileExA(from, to.c_str(), MOVEFILE_WRITE_THROUGH))
        return 1;
    set_errno(::GetLastError());
    return -1;
}
