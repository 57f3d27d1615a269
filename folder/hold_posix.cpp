// The folder drive's calls that only POSIX systems have: holding a folder
// for the run with an advisory lock, replacing a file by a rename, and
// committing files and folders to the disk. Another system realises hold.h
// in a source of its own.
#include "hold.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE* hold_folder(const char* path, int writable, char* why, std::size_t whylen) {
    why[0] = '\0';
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        std::snprintf(why, whylen, "a folder that cannot be opened (%s)", std::strerror(errno));
        return nullptr;
    }
    // A folder whose files cannot be replaced would refuse every file the
    // PX-8 saves: it is served only write-protected.
    if (writable && ::access(path, W_OK | X_OK) != 0) {
        std::snprintf(why, whylen, "a folder that cannot be written (%s); -r serves it",
                      std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    // Two servers writing one folder would undo each other's files; any
    // number may read it.
    if (::flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            std::snprintf(why, whylen, "a folder that another program holds (its lock is taken)");
        else
            std::snprintf(why, whylen, "a folder that cannot be locked (flock: %s)",
                          std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    std::FILE* fp = ::fdopen(fd, "r");
    if (fp == nullptr) {
        std::snprintf(why, whylen, "a folder that cannot be opened (%s)", std::strerror(errno));
        ::close(fd);
    }
    return fp;
}

int release_folder(std::FILE* fp) {
    return std::fclose(fp); // closing the descriptor drops the lock
}

int commit_file(std::FILE* fp) {
    if (std::fflush(fp) != 0)
        return -1;
    return ::fsync(::fileno(fp)) == 0 ? 1 : -1;
}

int replace_file(const char* from, const char* to) {
    return std::rename(from, to) == 0 ? 1 : -1; // atomic over an existing file here
}

int commit_folder(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int rc = ::fsync(fd);
    ::close(fd);
    return rc == 0 ? 1 : -1;
}

std::FILE* create_new(const char* path, const char* like) {
    mode_t mode = 0666; // less the umask, as fopen gives it
    struct stat old;
    const bool keep_mode = ::lstat(like, &old) == 0 && S_ISREG(old.st_mode);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return nullptr;
    if (keep_mode)
        (void)::fchmod(fd, old.st_mode & 07777);
    std::FILE* fp = ::fdopen(fd, "wb");
    if (fp == nullptr) {
        const int saved = errno;
        ::close(fd);
        ::unlink(path);
        errno = saved;
    }
    return fp;
}

int move_into(const char* from, const char* folder, const char* name) {
    // Opened without following a link, the folder cannot be swapped for
    // one between this check and the rename.
    const int dfd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0)
        return -1;
    const int rc = ::renameat(AT_FDCWD, from, dfd, name);
    const int saved = errno;
    if (rc == 0)
        (void)::fsync(dfd);
    ::close(dfd);
    errno = saved;
    return rc == 0 ? 1 : -1;
}
