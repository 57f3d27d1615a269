// The host files of dyrexctl (hostfiles.h).
#include "hostfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "platform/output.h"
#include "platform/paths.h"

namespace ctl {

namespace {

// Changes only the ASCII letters a to z, whatever the locale, so the bytes of a UTF-8 character
// stay as they are. Works on its own copy of text.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

#ifdef _WIN32
// CON, PRN, AUX, NUL, COM0-9 and LPT0-9, with any extension: Windows opens
// the device, not a file.
bool windows_device(const std::string& name) {
    // Cuts at the first dot, not the last: "nul.tar.gz" gives the stem "NUL". Without a dot, find
    // returns npos and substr takes the whole name.
    const std::string stem = upper(name.substr(0, name.find('.')));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '0' &&
           stem[3] <= '9';
}
#endif

} // namespace

bool host_exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool read_host_file(const std::string& path, std::string* bytes, std::string* why) {
    struct stat st {};
    // Asked before fopen, since on some systems a folder opens for reading and fails only at the
    // first read.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *why = "The file " + path + " is a folder; name the files in it.";
        return false;
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *why = "Cannot open the file " + path + ": " + std::strerror(errno) + ".";
        return false;
    }
    bytes->clear();
    char block[16384];
    std::size_t got = 0;
    // Stops soon after the limit is passed, so a huge file is not loaded whole. The limit is 64
    // blocks: a file of exactly 1048576 bytes passes, while one more byte makes the size 1048577,
    // which is refused below.
    while ((got = std::fread(block, 1, sizeof block, in)) > 0 && bytes->size() <= host_file_limit)
        bytes->append(block, got);
    // Asked before fclose, after which the stream may not be used. fread returns 0 both at the end
    // and on an error, and only ferror tells them apart.
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
        *why = "Cannot read the file " + path + ".";
        return false;
    }
    if (bytes->size() > host_file_limit) {
        *why = "The file " + path + " is larger than 1 MiB, the most dyrex takes in one request.";
        return false;
    }
    return true;
}

bool write_host_file(const std::string& path, const std::string& bytes, bool replace, std::string* why) {
    if (!replace && host_exists(path)) {
        *why = "The file " + path + " exists already; give --replace to write over it.";
        return false;
    }
    // The temporary file stands in the same folder because a rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    std::FILE* out = host_create_temp(temp, path.c_str());
    if (out == nullptr) {
        *why = "Cannot make a file beside " + path + ": " + std::strerror(errno) + ".";
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // The three results are kept apart so that the stream is closed even when the write or the
    // commit failed.
    const bool committed = commit_file(out) == 1;
    const bool closed = std::fclose(out) == 0;
    // Checked again just before the rename: a file that appeared meanwhile
    // is not written over either.
    const bool free = replace || !host_exists(path);
    // replace_file stands last: the tests before it end the condition early, so an incomplete file
    // does not get the name.
    if (!written || !committed || !closed || !free || replace_file(temp.c_str(), path.c_str()) != 1) {
        // Kept before remove, which may set errno itself.
        const int error = errno;
        std::remove(temp.c_str());
        *why = !free ? "The file " + path + " appeared meanwhile; give --replace to write over it."
                     : "Cannot write the file " + path + ": " + std::strerror(error) + ".";
        return false;
    }
    return true;
}

bool host_name_for(const std::string& name, std::string* host, std::string* why) {
    const auto refuse = [&](const char* what) {
        *why = "The name " + name + " " + what + ".";
        return false;
    };
    if (name.empty() || name == "." || name == "..")
        return refuse("is no file name");
    for (const char c : name) {
        // char may be signed; without the cast a byte such as 0xe9 would be negative, so below
        // 0x20, and be refused as a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':')
            return refuse("holds a folder or drive; get takes CP/M names such as FOO.COM and writes them here");
        if (byte < 0x20 || byte == 0x7f)
            return refuse("holds a control character");
        if (c == '*' || c == '?')
            return refuse("holds a wildcard; name each file (dyrexctl ls lists them)");
    }
    *host = upper(name);
#ifdef _WIN32
    if (windows_device(*host))
        return refuse("is that of a Windows device");
#endif
    return true;
}

std::string host_base(const std::string& path) {
    return host_base_name(path.c_str());
}

std::string cpm_name_for(const std::string& path) {
    return upper(host_base(path));
}

} // namespace ctl
