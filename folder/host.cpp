// The files of a served folder (see host.h).
#include "host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "hold.h"
#include "names.h"

namespace fs = std::filesystem;

namespace {

// Ends the name of each file host_write is still filling; host_clean finds leftovers by it
// together with the leading full stop.
constexpr const char* TMP_TAIL = ".dyrex-tmp";

std::string text_of(const std::error_code& ec) {
    return ec.message();
}

// The name must be a plain file name: with an absolute one, the path operator would drop the
// folder and return the name alone.
fs::path in(const std::string& folder, const std::string& name) {
    return fs::path(folder) / name;
}

// The result of fclose is lost here, so a writer has to flush and commit before the handle goes,
// as host_write does.
struct FileCloser {
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool ends_with(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Looks at the entry itself, not at what it leads to; an entry whose status cannot be read counts
// as no link.
bool is_link(const fs::path& p) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
}

// Is anything, a link or a folder too, called p?
bool taken(const fs::path& p) {
    // symlink_status does not follow links, so a link that leads nowhere still occupies its name.
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Does the canonical path p lie inside the canonical folder base?
bool inside(const fs::path& p, const fs::path& base) {
    // Compares whole path components, not characters: against /srv/a, the path /srv/a/x gives "x"
    // and passes, while /srv/ab gives "../ab" and fails, though it begins with the same text. The
    // result "." is the folder itself, and an empty one means that no relative path exists.
    const fs::path rel = p.lexically_relative(base);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// The file a served name stands for: itself, or for a link the file it
// leads to inside the folder. False for a link that leads out of it (or
// nowhere that can be told).
bool resolve(const std::string& folder, const std::string& name, fs::path& file) {
    file = in(folder, name);
    if (!is_link(file))
        return true;
    std::error_code ec;
    // The folder may itself be reached through a link, so both sides are made canonical before
    // they are compared.
    const fs::path base = fs::canonical(folder, ec);
    if (ec)
        return false;
    // This reads one step of the link, and a relative target counts from the link's own folder.
    // weakly_canonical then follows any further links and accepts a missing end, so a dangling
    // link inside the folder still resolves; the callers find out when they query or open the
    // file.
    fs::path target = fs::read_symlink(file, ec);
    if (!ec && target.is_relative())
        target = file.parent_path() / target;
    if (!ec)
        target = fs::weakly_canonical(target, ec);
    if (ec || !inside(target, base))
        return false;
    file = target;
    return true;
}

// Tests the owner's permission bit, not whether this process could write, so a file marked
// read-only counts as such even for a server run as root.
bool no_write_right(const fs::file_status& st) {
    return (st.permissions() & fs::perms::owner_write) == fs::perms::none;
}

} // namespace

// Fills files with the regular files of the folder, sorted by name, and adds the others to left
// when it is given. On -1 the list may be partial and unsorted, so it must not be used.
int host_list(const std::string& folder, std::vector<Seen>& files, std::string& why,
              std::vector<LeftOut>* left) {
    files.clear();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        const std::string name = e.path().filename().string();
        // This also keeps host_write's temporary files and the folder of erased files out of the
        // drive.
        if (name.empty() || name[0] == '.')
            continue;
        fs::path file;
        if (!resolve(folder, name, file)) {
            if (left != nullptr)
                left->push_back({name, "a link that leads out of the folder"});
            continue;
        }
        // Errors on one file have a code of their own; sharing ec would end the whole listing at
        // the first file that cannot be queried.
        std::error_code fe;
        const fs::file_status st = fs::status(file, fe);
        if (fe || !fs::is_regular_file(st)) {
            // An empty reason marks a subfolder, a special file or an entry whose status cannot be
            // read.
            if (left != nullptr)
                left->push_back({name, ""});
            continue;
        }
        // For a link, the name is the link's, but size, time and permission are those of the file
        // it leads to.
        Seen s{name, fs::file_size(file, fe), fs::last_write_time(file, fe), no_write_right(st)};
        if (!fe)
            files.push_back(s);
    }
    if (ec) {
        why = text_of(ec);
        return -1;
    }
    // Directory order is unspecified, and the order decides which of two files with the same CP/M
    // name is served. The comparison goes by bytes, so "B.TXT" comes before "a.txt".
    std::sort(files.begin(), files.end(),
              [](const Seen& a, const Seen& b) { return a.name < b.name; });
    return 1;
}

// The data is valid only when the result is 1: a read error part way leaves the bytes read so far
// in it.
int host_read(const std::string& folder, const std::string& name, std::vector<std::uint8_t>& data,
              std::uintmax_t limit, std::string& why) {
    data.clear();
    fs::path file;
    if (!resolve(folder, name, file)) {
        why = "it is a link that leads out of the folder";
        return -1;
    }
    File fp(std::fopen(file.string().c_str(), "rb"));
    if (!fp) {
        why = std::strerror(errno);
        return -1;
    }
    std::uint8_t chunk[8192];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, fp.get())) > 0) {
        // Checked before the bytes are added, so data never grows past the limit even when the
        // file grows during the read. A file of exactly limit bytes is accepted.
        if (data.size() + got > limit) {
            why = "it holds more than " + std::to_string(limit) + " bytes";
            data.clear();
            return -1;
        }
        data.insert(data.end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    if (std::ferror(fp.get())) {
        why = std::strerror(errno);
        return -1;
    }
    return 1;
}

// Returns 0, not -1, when there is no regular file of that name or it cannot be queried. seen may
// be partly filled then, so it counts only after a 1.
int host_stat(const std::string& folder, const std::string& name, Seen* seen) {
    std::error_code ec;
    fs::path p;
    if (!resolve(folder, name, p))
        p = in(folder, name); // a link out of the folder: what it leads to changes nothing here
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::is_regular_file(st))
        return 0;
    seen->name = name;
    seen->size = fs::file_size(p, ec);
    seen->time = fs::last_write_time(p, ec);
    seen->readonly = no_write_right(st);
    return ec ? 0 : 1;
}

// Writes and commits the whole content under a temporary name in the same folder, then renames it
// over the target. Until that rename the old file is untouched, and a failure before it removes
// only the temporary file.
int host_write(const std::string& folder, const std::string& name, const std::uint8_t* data,
               std::size_t size, std::string& why) {
    const fs::path target = in(folder, name);
    // A long name is cut so that the temporary one stays a legal name.
    std::string tmp_name(1, '.');
    // The tail counts the leading full stop and the 10 characters of TMP_TAIL, 11 in all: FOO.TXT
    // becomes .FOO.TXT.dyrex-tmp.
    tmp_name.append(host_fit(name, 1 + std::strlen(TMP_TAIL))).append(TMP_TAIL);
    const fs::path tmp = in(folder, tmp_name);
    {
        // Whatever has the temporary name (a file a killed server left, or a
        // link planted there) is removed, never written through.
        File fp(create_new(tmp.string().c_str(), target.string().c_str()));
        if (!fp && errno == EEXIST) {
            std::error_code ignored;
            fs::remove(tmp, ignored);
            // Tried once more only: if the name could not be freed, as with a folder that is not
            // empty, the write fails with this second error.
            fp.reset(create_new(tmp.string().c_str(), target.string().c_str()));
        }
        if (!fp) {
            why = std::strerror(errno);
            return -1;
        }
        const bool written = std::fwrite(data, 1, size, fp.get()) == size;
        // Keeps fwrite's error, which later calls may change; a failed commit reports its own
        // errno instead.
        const int saved = errno;
        if (!written || commit_file(fp.get()) != 1) {
            why = std::strerror(written ? errno : saved);
            // Closed before the removal, because Windows does not delete a file that create_new
            // holds open without sharing. The block around fp closes it before the rename for the
            // same reason.
            fp.reset();
            std::error_code ignored;
            fs::remove(tmp, ignored);
            return -1;
        }
    }
    if (replace_file(tmp.string().c_str(), target.string().c_str()) != 1) {
        why = std::strerror(errno);
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return -1;
    }
    (void)commit_folder(folder.c_str());
    return 1;
}

// Moves the file into the folder for erased files under the name in as, or a numbered form of it,
// and reports the name used in moved_to, which is set only on success.
int host_erase(const std::string& folder, const std::string& name, const std::string& as,
               std::string* moved_to, std::string& why) {
    const fs::path bin = in(folder, ERASED_FOLDER);
    std::error_code ec;
    // The link itself is examined, so a link to a folder is refused below rather than used.
    const fs::file_status st = fs::symlink_status(bin, ec);
    if (!fs::exists(st)) {
        fs::create_directory(bin, ec);
        if (ec) {
            why = text_of(ec);
            return -1;
        }
    } else if (!fs::is_directory(st)) {
        why = std::string(ERASED_FOLDER) + " is a link or a file, not a folder of its own";
        return -1;
    }
    std::string kept = host_fit(as, 0);
    // A rename on POSIX would silently replace an earlier erased copy, so a free name is sought
    // first: FOO.TXT, then FOO.TXT.2, then FOO.TXT.3. The name is cut again for each number, since
    // a longer number leaves less room.
    for (int n = 2; taken(bin / kept); ++n) {
        std::string number(1, '.'); // (g++ 12 warns falsely on "." + std::to_string)
        number += std::to_string(n);
        kept = host_fit(as, number.size()) + number;
    }
    if (move_into(in(folder, name).string().c_str(), bin.string().c_str(), kept.c_str()) != 1) {
        why = std::strerror(errno);
        return -1;
    }
    (void)commit_folder(folder.c_str());
    *moved_to = kept;
    return 1;
}

// A file already called to is replaced by the rename without a check, so the caller settles
// beforehand that the name may be used.
int host_rename(const std::string& folder, const std::string& from, const std::string& to,
                std::string& why) {
    std::error_code ec;
    fs::rename(in(folder, from), in(folder, to), ec);
    if (ec) {
        why = text_of(ec);
        return -1;
    }
    (void)commit_folder(folder.c_str());
    return 1;
}

// Gives the name for a copy kept beside the original: FOO.TXT.px8, then FOO.TXT.2.px8 and so on. A
// candidate must be absent both from names and from the folder; nothing is created, so the name is
// not reserved.
std::string host_free(const std::string& folder, const std::string& name,
                      const std::vector<std::string>& names) {
    std::string candidate = host_fit(name, 4) + ".px8";
    for (int n = 2;; ++n) {
        const bool used = std::find(names.begin(), names.end(), candidate) != names.end() ||
                          taken(in(folder, candidate));
        if (!used)
            return candidate;
        std::string tail(1, '.');
        tail.append(std::to_string(n)).append(".px8");
        candidate = host_fit(name, tail.size()) + tail;
    }
}

// Call it only while no other writer uses the folder: a temporary file that is still being written
// matches as well as an abandoned one.
void host_clean(const std::string& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        const std::string name = e.path().filename().string();
        std::error_code fe;
        const fs::file_status st = e.symlink_status(fe);
        // A link of such a name is removed too (the link, not its file).
        if (name.size() > 1 && name[0] == '.' && ends_with(name, TMP_TAIL) &&
            (fs::is_regular_file(st) || fs::is_symlink(st)))
            fs::remove(e.path(), fe);
    }
}

// Creates missing parents too; a folder that is already there counts as success.
int host_make_folder(const std::string& folder, std::string& why) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        why = text_of(ec);
        return -1;
    }
    return 1;
}

// The multiplication wraps modulo 2^64, which the hash relies on. With size 0 the data is not
// touched and the starting value is returned.
std::uint64_t host_hash(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 14695981039346656037ULL; // FNV-1a
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 1099511628211ULL;
    }
    return h;
}

// Returns the name cut so that tail more bytes still fit within HOST_NAME_LIMIT; the caller
// appends them. A tail as long as the limit or longer leaves an empty name, unless nothing had to
// be cut.
std::string host_fit(const std::string& name, std::size_t tail) {
    if (name.size() + tail <= HOST_NAME_LIMIT)
        return name;
    std::size_t cut = tail < HOST_NAME_LIMIT ? HOST_NAME_LIMIT - tail : 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If the cut falls on the A9 of C3 A9,
    // it moves back to C3 and the whole character goes.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut; // not inside a character of several bytes
    return name.substr(0, cut);
}

std::string host_shown(const std::string& name) {
    // Control bytes become '?' as in dyrexkit's names. A character of
    // several bytes (UTF-8) stays whole unless it is a control character
    // itself (U+0080 to U+009F); a stray byte is shown as dyrexkit shows it.
    std::string shown;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        // The lead byte gives the length; 80 to C1 cannot begin a valid character and count as
        // single bytes.
        std::size_t len = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        if (c < 0x80 || len == 1 || i + len > name.size())
            len = 1;
        // One wrong continuation byte reduces the length to 1, which also ends this loop; the
        // bytes after it are then examined afresh.
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80)
                len = 1;
        if (len == 1)
            shown += shown_char(c);
        else if (c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0)
            shown += '?';
        else
            shown.append(name, i, len);
        i += len;
    }
    return shown;
}

// Returns the first usable state folder, or an empty string when the environment names none, which
// the caller has to check. The folder is not created here.
std::string host_state() {
#ifdef _WIN32
    const char* local = std::getenv("LOCALAPPDATA");
    return local != nullptr && *local != '\0' ? std::string(local) + "\\dyrex" : "";
#else
    const char* service = std::getenv("STATE_DIRECTORY"); // a list; the first is ours
    if (service != nullptr && *service != '\0') {
        const std::string list = service;
        // Without a colon, find gives npos and the whole value is taken; "/a:/b" gives "/a".
        return list.substr(0, list.find(':'));
    }
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // A relative path is ignored, since it would depend on the directory the server was started
    // in.
    if (xdg != nullptr && *xdg == '/')
        return std::string(xdg) + "/dyrex";
    const char* home = std::getenv("HOME");
    return home != nullptr && *home == '/' ? std::string(home) + "/.local/state/dyrex" : "";
#endif
}
