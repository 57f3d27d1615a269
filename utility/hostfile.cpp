// The host files that -w copies in and -r copies out. See kit.h.
#include "kit.h"
#include "host.h"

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

bool host_read(const std::string& name, std::FILE* image, std::size_t limit,
               std::vector<std::uint8_t>& data, bool* more, vol::Outcome& out) {
    *more = false;
    data.clear();
    File in(std::fopen(name.c_str(), "rb"));
    if (!in)
        return out.fail("Cannot open input file %s: %s.", name.c_str(), std::strerror(errno));
    // The image as its own input would go on reading the blocks this copy
    // writes to it.
    if (same_file(in.get(), image))
        return out.fail("Cannot open input file %s: it is the disk image.", name.c_str());
    // A regular file is read whole up to a bound, so that a file too large
    // is told with its size; another input (a device, a pipe) stops
    // at the limit.
    struct stat st {};
    constexpr std::size_t WHOLE_UP_TO = 16u << 20;
    if (fstat(fileno(in.get()), &st) == 0 && S_ISREG(st.st_mode))
        limit = std::max(limit, std::min(static_cast<std::size_t>(st.st_size), WHOLE_UP_TO));
    std::uint8_t buf[8192];
    for (;;) {
        const std::size_t got = std::fread(buf, 1, sizeof buf, in.get());
        if (got == 0)
            break;
        const std::size_t room = limit - data.size();
        data.insert(data.end(), buf, buf + std::min(got, room));
        if (got > room) {
            *more = true;
            return true;
        }
    }
    if (std::ferror(in.get()))
        return out.fail("Cannot read input file %s: %s.", name.c_str(), std::strerror(errno));
    return true;
}

bool host_write(const std::string& name, std::FILE* image, const std::vector<std::uint8_t>& data,
                vol::Outcome& out) {
    const std::string target = host_link_target(name.c_str());
    if (const char* why = output_refused(image, target))
        return out.fail("Cannot open output file %s: %s.", name.c_str(), why);
    const auto folder = static_cast<std::size_t>(host_base_name(target.c_str()) - target.c_str());
    std::string tmp = target.substr(0, folder) + "." + target.substr(folder) + ".XXXXXX";
    errno = 0;
    std::FILE* fp = host_create_temp(tmp, target.c_str());
    if (fp == nullptr)
        return out.fail("Cannot open output file %s: %s.", name.c_str(),
                        std::strerror(errno != 0 ? errno : EACCES));
    bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), fp) == data.size();
    int err = errno;
    if (std::fclose(fp) != 0 && written) {
        written = false;
        err = errno;
    }
    if (written && !host_replace(tmp.c_str(), target.c_str())) {
        written = false;
        err = errno;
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
