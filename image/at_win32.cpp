// Positioned transfers on Windows (see at.h): the offset travels in an
// OVERLAPPED, which a handle opened for synchronous use honours too.
#include "at.h"

#include <io.h>
#include <windows.h>

long img_io_at(std::FILE* fp, long offset, void* data, std::size_t size, bool write) {
    if (_fileno(fp) < 0)
        return IMG_NO_DESCRIPTOR;
    const intptr_t os = _get_osfhandle(_fileno(fp));
    if (os == -1)
        return -1;
    const HANDLE file = reinterpret_cast<HANDLE>(os);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    DWORD moved = 0;
    const BOOL ok = write ? ::WriteFile(file, data, static_cast<DWORD>(size), &moved, &at)
                          : ::ReadFile(file, data, static_cast<DWORD>(size), &moved, &at);
    if (!ok)
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return long(moved);
}
