// The record of mounts in the library (see mounts.h).
#include "mounts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "control/names.h"
#include "platform/output.h"
#include "platform/paths.h"

namespace box {

namespace {

using json = nlohmann::json;

// A record larger than this is no record of four drives.
constexpr std::size_t MOUNTS_LIMIT = 64 * 1024;

// strnlen stops at N, so a field filled to its last byte without a NUL yields N characters instead
// of reading past the array.
template <std::size_t N> std::string text_of(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The entries of a parsed record into *out; false with the reason in *why.
bool take_mounts(const json& record, Mounts* out, std::string* why) {
    // Each contains() comes before the matching [], because [] on a const json object must not be
    // given a missing key.
    if (!record.is_object() || !record.contains("mounts") || !record["mounts"].is_array()) {
        *why = "it holds no list \"mounts\"";
        return false;
    }
    for (const json& item : record["mounts"]) {
        if (!item.is_object() || !item.contains("drive") || !item["drive"].is_string() ||
            !item.contains("name") || !item["name"].is_string()) {
            *why = "an entry has no \"drive\" or no \"name\"";
            return false;
        }
        const std::string drive = item["drive"].get<std::string>();
        // The letter becomes an array index just below, so it is checked first: "d" gives 0, "f"
        // gives 2 and "g" gives 3.
        if (drive.size() != 1 || drive[0] < 'd' || drive[0] > 'g') {
            *why = "it names a drive \"" + drive + "\", not d to g";
            return false;
        }
        Mount& mount = (*out)[static_cast<std::size_t>(drive[0] - 'd')];
        // A name already filled in marks a drive that an earlier entry took. Entries go straight
        // into *out, so a failure further down the list leaves it partly filled; read_mounts
        // clears it then.
        if (!mount.name.empty()) {
            *why = "it names drive " + drive + " twice";
            return false;
        }
        mount.name = item["name"].get<std::string>();
        if (auto refused = control::check_library_name(mount.name)) {
            *why =
                "drive " + drive + "'s name is not one of the library (" + refused->message + ")";
            return false;
        }
        // An entry without "read_only" is accepted and keeps Mount's default, not write-protected.
        if (item.contains("read_only")) {
            if (!item["read_only"].is_boolean()) {
                *why = "drive " + drive + "'s \"read_only\" is not true or false";
                return false;
            }
            mount.read_only = item["read_only"].get<bool>();
        }
    }
    return true;
}

} // namespace

// An empty library counts as ending in a slash, so the result is the bare file name and not a path
// at the root. "lib" and "lib/" both give lib/dyrex-mounts.json.
std::string mounts_path(const std::string& library) {
    const char last = library.empty() ? '/' : library.back();
    return library + (last == '/' || last == '\\' ? "" : "/") + MOUNTS_FILE;
}

Mounts mounts_of(const SessionStatus& status) {
    Mounts mounts;
    for (int j = 0; j < NDISKS; ++j) {
        // An empty drive is skipped before its library name is looked at, so a name left over in
        // its activity cannot get into the record.
        if (status.drives[j].kind == DRIVE_EMPTY)
            continue;
        const std::string name = text_of(status.activity[j].library_name);
        // A name no start could take again is not kept.
        if (name.empty() || control::check_library_name(name))
            continue;
        mounts[static_cast<std::size_t>(j)] = Mount{name, status.drives[j].read_only != 0};
    }
    return mounts;
}

MountsRead read_mounts(const std::string& path, Mounts* out, std::string* why) {
    *out = Mounts{};
    std::error_code ec;
    // Only a definite "not there" counts as no record. When the check itself fails, ec is set and
    // the code goes on to open the file, so the trouble is reported as damaged and not passed over
    // in silence.
    if (!std::filesystem::exists(std::filesystem::path(path), ec) && !ec)
        return MountsRead::none;
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    // A stream need not set errno, hence the zero beforehand and EACCES as the fallback reason.
    if (!file) {
        *why = std::strerror(errno != 0 ? errno : EACCES);
        return MountsRead::damaged;
    }
    std::string text;
    char chunk[4096];
    // The last, short read fails but still delivers bytes, which gcount shows. A file of 5000
    // bytes gives 4096, then 904 from a failed read, then 0, which ends the loop.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
        // Checked after each chunk, so a huge file costs at most the limit plus 4096 bytes of
        // memory.
        if (text.size() > MOUNTS_LIMIT) {
            *why = "it is larger than " + std::to_string(MOUNTS_LIMIT) + " bytes";
            return MountsRead::damaged;
        }
    }
    // With false as the third argument, bad syntax gives a discarded value instead of an
    // exception.
    const json record = json::parse(text, nullptr, false);
    if (record.is_discarded()) {
        *why = "it is not JSON";
        return MountsRead::damaged;
    }
    if (!take_mounts(record, out, why)) {
        *out = Mounts{};
        return MountsRead::damaged;
    }
    return MountsRead::read;
}

bool write_mounts(const std::string& path, const Mounts& mounts, std::string* why) {
    json list = json::array();
    for (std::size_t j = 0; j < mounts.size(); ++j)
        if (!mounts[j].name.empty())
            list.push_back({{"drive", std::string(1, static_cast<char>('d' + j))},
                            {"name", mounts[j].name},
                            {"read_only", mounts[j].read_only}});
    const std::string text = json{{"mounts", list}}.dump(2) + "\n";

    // The temporary name begins with a full stop: no library name can.
    const auto folder = static_cast<std::size_t>(host_base_name(path.c_str()) - path.c_str());
    // The temporary file sits in the record's own folder so that the rename stays within one file
    // system: lib/dyrex-mounts.json is written first as lib/.dyrex-mounts.json with the suffix
    // after it.
    std::string temp = path.substr(0, folder) + "." + path.substr(folder) + ".XXXXXX";
    errno = 0;
    std::FILE* fp = host_create_temp(temp, path.c_str());
    if (fp == nullptr) {
        *why = std::strerror(errno != 0 ? errno : EACCES);
        return false;
    }
    bool written =
        std::fwrite(text.data(), 1, text.size(), fp) == text.size() && commit_file(fp) == 1;
    // Saved now because fclose may change errno.
    int err = errno;
    // fclose stands first in the expression so that the file is closed even when writing failed;
    // its own failure counts too, as buffered data may be lost there.
    written = std::fclose(fp) == 0 && written;
    // The old record is replaced only after the new one is written, committed and closed.
    if (written && replace_file(temp.c_str(), path.c_str()) != 1) {
        written = false;
        err = errno;
    }
    if (!written) {
        std::remove(temp.c_str());
        *why = std::strerror(err != 0 ? err : EIO);
        return false;
    }
    (void)commit_folder(path.substr(0, folder).empty() ? "." : path.substr(0, folder).c_str());
    return true;
}

} // namespace box
