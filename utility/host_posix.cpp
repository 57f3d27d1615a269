// The host's files on POSIX systems (Linux, macOS). See host.h.
#include "host.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool host_id_of_name(const char* name, HostFileId* id) {
    // stat follows symbolic links, so a link and the file it points to give the same identity.
    struct stat st {};
    if (stat(name, &st) != 0)
        return false;
    *id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

bool host_id_of_stream(std::FILE* fp, HostFileId* id) {
    struct stat st {};
    if (fstat(fileno(fp), &st) != 0)
        return false;
    *id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

const char* host_base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    // The result points into path itself, so subtracting path from it gives the folder part's
    // length: 4 for "dir/out".
    return slash != nullptr ? slash + 1 : path;
}

std::string host_link_target(const char* name) {
    struct stat st {};
    if (lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        // A link whose target does not exist makes realpath fail, and the link's own name is
        // returned.
        if (realpath(name, real) != nullptr)
            return real;
    }
    return name;
}

std::FILE* host_create_temp(std::string& tmpl, const char* like) {
    const int fd = mkstemp(tmpl.data());
    if (fd < 0)
        return nullptr;
    struct stat st {};
    mode_t mode;
    if (stat(like, &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so the second call puts it back; a mask of 022
        // gives mode 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // mkstemp creates the file with mode 0600, hence the fchmod, which the umask does not reduce.
    std::FILE* fp = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
    if (fp == nullptr) {
        close(fd);
        unlink(tmpl.c_str());
    }
    return fp;
}

bool host_replace(const char* from, const char* to) {
    return std::rename(from, to) == 0;
}

bool host_replace_held(const char* from, const char* to, std::FILE* held) {
    const bool replaced = host_replace(from, to);
    // held is closed after a failed rename too, so the caller must not close it again.
    if (held != nullptr)
        std::fclose(held);
    return replaced;
}
