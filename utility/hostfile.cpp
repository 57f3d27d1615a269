// The host files that -w copies in and -r copies out. See kit.h.
#include "kit.h"
#include "platform/identity.h"
#include "platform/lock.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "image.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileCloser {
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool same_file(std::FILE* a, std::FILE* b) {
    HostFileId a_id{};
    HostFileId b_id{};
    return host_id_of_stream(a, &a_id) && host_id_of_stream(b, &b_id) &&
           host_same_file(a_id, b_id);
}

// Why target cannot take the output: the image itself, a folder, a file the
// user may not write. nullptr when it can.
const char* output_refused(std::FILE* image, const std::string& target) {
    struct stat out_st {};
    if (stat(target.c_str(), &out_st) != 0)
        return nullptr;
    HostFileId out_id{};
    HostFileId dsk_id{};
    if (host_id_of_name(target.c_str(), &out_id) && host_id_of_stream(image, &dsk_id) &&
        host_same_file(out_id, dsk_id))
        return "it is the disk image";
    if (S_ISDIR(out_st.st_mode))
        return std::strerror(EISDIR);
    if (access(target.c_str(), W_OK) != 0)
        return std::strerror(errno);
    return nullptr;
}

} // namespace

bool HostSource::next(std::uint8_t* buf, std::size_t room, std::size_t* got) {
    *got = std::fread(buf, 1, room, fp);
    if (*got < room && std::ferror(fp)) {
        error = errno != 0 ? errno : EIO;
        return false;
    }
    if (left >= 0)
        left = std::max(0LL, left - static_cast<long long>(*got));
    return true;
}

std::string HostSource::why() const {
    return std::strerror(error);
}

std::FILE* host_open_input(const std::string& name, std::FILE* image, long long* size,
                           vol::Outcome& out) {
    File in(std::fopen(name.c_str(), "rb"));
    if (!in) {
        out.fail("Cannot open input file %s: %s.", name.c_str(), std::strerror(errno));
        return nullptr;
    }
    // The image as its own input would go on reading the blocks this copy
    // writes to it.
    if (same_file(in.get(), image)) {
        out.fail("Cannot open input file %s: it is the disk image.", name.c_str());
        return nullptr;
    }
    // The size of a regular file lets the write refuse one too large before
    // it writes a block; a device or a pipe is read until it ends.
    struct stat st {};
    *size = fstat(fileno(in.get()), &st) == 0 && S_ISREG(st.st_mode)
                ? static_cast<long long>(st.st_size)
                : -1;
    return in.release();
}

HostSink::~HostSink() {
    if (fp != nullptr) {
        std::fclose(fp);
        std::remove(tmp.c_str());
    }
    if (held != nullptr)
        std::fclose(held);
}

bool HostSink::begin(vol::Outcome& out) {
    target = host_link_target(name.c_str());
    if (const char* why = output_refused(image, target))
        return out.fail("Cannot open output file %s: %s.", name.c_str(), why);
    // An existing output is held as an image is, until the copy has taken
    // its place: one that a drive server serves, by this name or a link,
    // is refused, never replaced.
    switch (img_hold_name(target.c_str(), &held)) {
    case 1:
        break;
    case 0:
        return out.fail("Output file %s is in use: a drive server is serving it; stop it first.",
                        name.c_str());
    default:
        out.say(vol::Severity::warning,
                "Output file %s cannot be locked (%s); make sure no drive server serves it.",
                name.c_str(), std::strerror(errno));
        break;
    }
    const auto folder = static_cast<std::size_t>(host_base_name(target.c_str()) - target.c_str());
    tmp = target.substr(0, folder) + "." + target.substr(folder) + ".XXXXXX";
    errno = 0;
    fp = host_create_temp(tmp, target.c_str());
    if (fp == nullptr)
        return out.fail("Cannot open output file %s: %s.", name.c_str(),
                        std::strerror(errno != 0 ? errno : EACCES));
    return true;
}

bool HostSink::put(const std::uint8_t* data, std::size_t size, vol::Outcome& out) {
    if (std::fwrite(data, 1, size, fp) == size)
        return true;
    return out.fail("Cannot write to output file %s: %s.", name.c_str(),
                    std::strerror(errno != 0 ? errno : EIO));
}

bool HostSink::end(vol::Outcome& out) {
    std::FILE* done = fp;
    fp = nullptr;
    std::FILE* hold = held; // let go by the replace, or here
    held = nullptr;
    errno = 0;
    bool written = std::fclose(done) == 0;
    int err = errno;
    if (written) {
        written = host_replace_held(tmp.c_str(), target.c_str(), hold);
        err = errno;
    } else if (hold != nullptr) {
        std::fclose(hold);
    }
    if (!written) {
        std::remove(tmp.c_str());
        return out.fail("Cannot write to output file %s: %s.", name.c_str(),
                        std::strerror(err != 0 ? err : EIO));
    }
    return true;
}

std::string host_name_of(const std::string& shown) {
    std::string host = shown;
    for (char& c : host) {
        const auto u = static_cast<unsigned char>(c);
#ifdef _WIN32
        // The characters Windows refuses in a file name.
        const bool refused = u < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr;
#else
        const bool refused = u == 0 || c == '/';
#endif
        if (refused)
            c = 'X';
    }
    return host;
}
