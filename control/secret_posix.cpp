// The token's platform calls on POSIX systems (token.h): getrandom, with
// /dev/urandom where the system call is missing, and files of mode 0600.
#include "token.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace control {

namespace {

// Supplies random bytes and creates and checks owner-only files through direct system calls. The
// read and write loops carry on after short transfers and retry on EINTR, so success means that
// the full size was moved. random_bytes turns to urandom_bytes only when the kernel lacks
// getrandom.
bool urandom_bytes(unsigned char* data, std::size_t size) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file also stops the loop, and the size comparison below then reports failure.
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == size;
}

} // namespace

bool random_bytes(void* data, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(bytes + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Only ENOSYS leads to the fallback, which fills just the part still missing; any other
        // error fails the call.
        if (n < 0)
            return errno == ENOSYS && urandom_bytes(bytes + got, size - got);
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_private_file(const std::string& path, const std::string& text, std::string* why) {
    // O_EXCL makes an existing path, even a symbolic link, an error, so the text never lands in a
    // file that someone else prepared. The mode is given at creation, leaving no moment when
    // others could open the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = "Cannot create " + path + ": " + std::strerror(errno) + ".";
        return false;
    }
    std::size_t put = 0;
    while (put < text.size()) {
        const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        put += static_cast<std::size_t>(n);
    }
    // Some file systems report a write error only on close, so its result counts too. On failure
    // the partial file is removed, or it would block the next O_EXCL creation.
    const bool closed = ::close(fd) == 0;
    if (put != text.size() || !closed) {
        *why = "Cannot write " + path + ": " + std::strerror(errno) + ".";
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool check_private_file(const std::string& path, std::string* why) {
    // lstat looks at the link itself, so a symbolic link fails the regular file test even when its
    // target is private.
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        *why = "Cannot read " + path + ": " + std::strerror(errno) + ".";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "The token file " + path + " is not a regular file; remove it, and a new one is made at the next start.";
        return false;
    }
    // Any group or other bit is enough to refuse: 0640 & 077 leaves 040.
    if ((st.st_mode & 077) != 0) {
        *why = "The token file " + path + " may be read by others; make it private (chmod 600 " + path +
               ") or remove it, and a new one is made at the next start.";
        return false;
    }
    return true;
}

} // namespace control
