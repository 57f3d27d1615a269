// The files of a served folder (see host.h).
#include "host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/output.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* TMP_TAIL = ".dyrex-tmp";

std::string text_of(const std::error_code& ec) {
    return ec.message();
}

fs::path in(const std::string& folder, const std::string& name) {
    return fs::path(folder) / name;
}

struct FileCloser {
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool ends_with(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

} // namespace

int host_list(const std::string& folder, std::vector<Seen>& files, std::string& why) {
    files.clear();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code fe;
        if (!e.is_regular_file(fe))
            continue;
        Seen s{name, e.file_size(fe), e.last_write_time(fe)};
        if (!fe)
            files.push_back(s);
    }
    if (ec) {
        why = text_of(ec);
        return -1;
    }
    std::sort(files.begin(), files.end(),
              [](const Seen& a, const Seen& b) { return a.name < b.name; });
    return 1;
}

int host_read(const std::string& folder, const std::string& name, std::vector<std::uint8_t>& data,
              std::string& why) {
    data.clear();
    File fp(std::fopen(in(folder, name).string().c_str(), "rb"));
    if (!fp) {
        why = std::strerror(errno);
        return -1;
    }
    std::uint8_t chunk[8192];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, fp.get())) > 0)
        data.insert(data.end(), chunk, chunk + got);
    if (std::ferror(fp.get())) {
        why = std::strerror(errno);
        return -1;
    }
    return 1;
}

int host_stat(const std::string& folder, const std::string& name, Seen* seen) {
    std::error_code ec;
    const fs::path p = in(folder, name);
    if (!fs::is_regular_file(p, ec))
        return 0;
    seen->name = name;
    seen->size = fs::file_size(p, ec);
    seen->time = fs::last_write_time(p, ec);
    return ec ? 0 : 1;
}

int host_write(const std::string& folder, const std::string& name, const std::uint8_t* data,
               std::size_t size, std::string& why) {
    const fs::path target = in(folder, name);
    // A long name is cut so that the temporary one stays a legal name.
    std::string tmp_name(1, '.');
    tmp_name.append(name, 0, 200).append(TMP_TAIL);
    const fs::path tmp = in(folder, tmp_name);
    {
        File fp(std::fopen(tmp.string().c_str(), "wb"));
        if (!fp) {
            why = std::strerror(errno);
            return -1;
        }
        const bool written = std::fwrite(data, 1, size, fp.get()) == size;
        const int saved = errno;
        if (!written || commit_file(fp.get()) != 1) {
            why = std::strerror(written ? errno : saved);
            fp.reset();
            std::error_code ignored;
            fs::remove(tmp, ignored);
            return -1;
        }
    }
    std::error_code ec;
    // The new file keeps the permissions of the one it replaces.
    const fs::file_status old = fs::status(target, ec);
    if (!ec && fs::is_regular_file(old))
        fs::permissions(tmp, old.permissions(), ec);
    if (replace_file(tmp.string().c_str(), target.string().c_str()) != 1) {
        why = std::strerror(errno);
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return -1;
    }
    (void)commit_folder(folder.c_str());
    return 1;
}

int host_erase(const std::string& folder, const std::string& name, const std::string& as,
               std::string* moved_to, std::string& why) {
    const fs::path bin = in(folder, ERASED_FOLDER);
    std::error_code ec;
    fs::create_directory(bin, ec);
    if (ec) {
        why = text_of(ec);
        return -1;
    }
    std::string kept = as;
    for (int n = 2; fs::exists(bin / kept, ec); ++n)
        kept = as + "." + std::to_string(n);
    fs::rename(in(folder, name), bin / kept, ec);
    if (ec) {
        why = text_of(ec);
        return -1;
    }
    (void)commit_folder(bin.string().c_str());
    (void)commit_folder(folder.c_str());
    *moved_to = kept;
    return 1;
}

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

std::string host_free(const std::string& folder, const std::string& name,
                      const std::vector<std::string>& taken) {
    std::error_code ec;
    std::string candidate = name + ".px8";
    for (int n = 2;; ++n) {
        const bool used = std::find(taken.begin(), taken.end(), candidate) != taken.end() ||
                          fs::exists(in(folder, candidate), ec);
        if (!used)
            return candidate;
        candidate = name + "." + std::to_string(n) + ".px8";
    }
}

void host_clean(const std::string& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        const std::string name = e.path().filename().string();
        std::error_code fe;
        if (name.size() > 1 && name[0] == '.' && ends_with(name, TMP_TAIL) && e.is_regular_file(fe))
            fs::remove(e.path(), fe);
    }
}

std::uint64_t host_hash(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 14695981039346656037ULL; // FNV-1a
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 1099511628211ULL;
    }
    return h;
}
