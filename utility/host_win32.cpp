// The host's files on Windows. See host.h.
#include "host.h"

#include <cstdlib>
#include <io.h>
#include <windows.h>

namespace {

bool id_of_handle(HANDLE h, HostFileId* id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || GetFileInformationByHandle(h, &info) == 0)
        return false;
    id->volume = info.dwVolumeSerialNumber;
    id->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

} // namespace

bool host_id_of_name(const char* name, HostFileId* id) {
    // No access asked and every kind of sharing allowed, so that a file
    // another program (or this one) has open is reached too; backup
    // semantics opens a folder as well.
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool known = id_of_handle(h, id);
    CloseHandle(h);
    return known;
}

bool host_id_of_stream(std::FILE* fp, HostFileId* id) {
    return id_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp))), id);
}

const char* host_base_name(const char* path) {
    const char* base = path;
    const char drive = path[0];
    if (((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) && path[1] == ':')
        base = path + 2;
    for (const char* c = base; *c != '\0'; c++)
        if (is_separator(*c))
            base = c + 1;
    return base;
}

std::string host_link_target(const char* name) {
    return name;
}

// Windows keeps no permission bits for the copy to take over (a read-only
// output is refused before the copy starts). mkstemp opens in binary mode.
std::FILE* host_create_temp(std::string& tmpl, const char*) {
    const int fd = mkstemp(tmpl.data());
    if (fd < 0)
        return nullptr;
    std::FILE* fp = _fdopen(fd, "wb");
    if (fp == nullptr) {
        _close(fd);
        _unlink(tmpl.c_str());
    }
    return fp;
}

bool host_replace(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool host_replace_held(const char* from, const char* to, std::FILE* held) {
    if (held != nullptr)
        std::fclose(held);
    return host_replace(from, to);
}
