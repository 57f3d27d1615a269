// A small file system that a test can fill up: a tmpfs of a given size
// mounted over an empty folder, inside a mount namespace of the test
// process's own, so no other process sees it and it goes when the process
// ends. The programs a test starts afterwards inherit the namespace. It
// needs Linux and the right to mount (root, as in the CI's machine); where
// it cannot be made, why() says so and the test skips with it.
//
// Index:
//   SmallDisk        mount a tmpfs of `size` (mount's size= option) on a folder
//   SmallDisk::fill  take every free byte with one file
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

namespace dyrex_test {

class SmallDisk {
  public:
    SmallDisk(const std::string& folder, const char* size) : folder_(folder) {
#ifdef __linux__
        static bool own_namespace = false;
        if (!own_namespace) {
            if (::unshare(CLONE_NEWNS) != 0) {
                why_ = std::string("no mount namespace of its own (unshare: ") +
                       std::strerror(errno) + "; it needs root)";
                return;
            }
            // Mounts made here stay here.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                why_ = std::string("mounts not private (") + std::strerror(errno) + ")";
                return;
            }
            own_namespace = true;
        }
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_ = std::string("no tmpfs mounted (") + std::strerror(errno) + ")";
            return;
        }
        mounted_ = true;
#else
        (void)size;
        why_ = "mounting a small file system needs Linux";
#endif
    }
    ~SmallDisk() {
#ifdef __linux__
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
#endif
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }

    // Writes the file path until the file system has no byte left.
    static void fill(const std::string& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return;
        const std::vector<char> chunk(4096, 'f');
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        while (::write(fd, chunk.data(), 1) > 0) {
        }
        ::close(fd);
    }

  private:
    std::string folder_;
    std::string why_;
    bool mounted_ = false;
};

} // namespace dyrex_test
