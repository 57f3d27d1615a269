// The library folder's operations (library.h).
#include "library.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "image.h"
#include "names.h"
#include "platform/lock.h"
#include "token.h"
#include "volume.h"

namespace control {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t read_max = 4 * 1024 * 1024;

// unique_ptr calls its deleter only for a non-null pointer, so a File made from a failed fopen
// never reaches fclose.
struct CloseFile {
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// `what` is a verb phrase without a full stop: "delete a.d88" becomes "Cannot delete a.d88: "
// followed by the system's message and a full stop.
Refusal failed(const std::string& what, const std::error_code& ec) {
    return Refusal{500, "library", "Cannot " + what + ": " + ec.message() + "."};
}

// The path of entry `name` in *path. With must_exist, a missing entry is
// refused; a link is followed only to somewhere inside the library.
std::optional<Refusal> locate(const std::string& root, const std::string& name, bool must_exist, fs::path* path) {
    // The name is checked before a path is built from it, because operator/ drops base when its
    // right side is absolute.
    if (auto refused = check_library_name(name))
        return refused;
    std::error_code ec;
    // base must be canonical, since the link check below compares it part by part with a canonical
    // target; a library folder reached through a link of its own would otherwise seem to lie
    // elsewhere.
    const fs::path base = fs::canonical(root, ec);
    if (ec)
        return failed("read the library folder " + root, ec);
    *path = base / fs::path(std::u8string(name.begin(), name.end()));
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // present and goes on to the link check, even when must_exist is false.
    const auto status = fs::symlink_status(*path, ec);
    if (!fs::exists(status)) {
        if (must_exist)
            return Refusal{404, "not-found", "There is no " + name + " in the library."};
        return std::nullopt;
    }
    if (fs::is_symlink(status)) {
        const fs::path target = fs::canonical(*path, ec);
        // With base /srv/lib, a target /srv/lib/sub/a.d88 gives "sub/a.d88" and passes, while
        // /srv/other/a.d88 gives "../other/a.d88" and is refused. The result is empty when the two
        // have no common root, so emptiness is tested before the first part is looked at.
        const fs::path inside = ec ? fs::path() : target.lexically_relative(base);
        if (ec || inside.empty() || *inside.begin() == "..")
            return Refusal{403, "outside", name + " is a link that leads out of the library (or nowhere); it is not served."};
    }
    // *path still names the link, not its target, so callers that rename or remove it act on the
    // link alone.
    return std::nullopt;
}

} // namespace

// Names are compared exactly, byte for byte. Drives with an empty library_name are passed over,
// and the first drive that matches is the one the refusal names.
std::optional<Refusal> library_not_mounted(const std::string& name, const std::vector<DriveView>& drives) {
    for (const DriveView& drive : drives)
        if (!drive.library_name.empty() && drive.library_name == name)
            return Refusal{409, "mounted", name + " is mounted on drive " + std::string(1, drive.letter) +
                                               ":; eject it first."};
    return std::nullopt;
}

// Asks by trying to take the hold: 0 means somebody else has it, a negative result is an error
// explained by errno. The handle is closed before the result is judged, so no path out of here
// leaves it open.
std::optional<Refusal> library_not_held(const std::string& path, const std::string& name) {
    std::FILE* held = nullptr;
    const int got = img_hold_name(path.c_str(), &held);
    if (held != nullptr)
        std::fclose(held);
    if (got == 0)
        return Refusal{409, "held", name + " is in use by another program (a drive server or dyrexkit); try again when it is done."};
    if (got < 0)
        return failed("lock " + name, std::error_code(errno, std::generic_category()));
    return std::nullopt;
}

namespace {

// Fills in kind, size and reason of the entry at path. False for an entry
// that is neither a regular file nor a folder.
bool describe(const fs::path& path, LibraryEntry* entry) {
    std::error_code ec;
    // status follows links, so a link to a folder is described as a folder; callers with a name
    // from a request have had locate check where the link leads.
    const auto status = fs::status(path, ec);
    if (fs::is_directory(status)) {
        entry->kind = "folder";
        return true;
    }
    if (!fs::is_regular_file(status))
        return false;
    entry->size = fs::file_size(path, ec);
    const File fp(std::fopen(path.string().c_str(), "rb"));
    static D88MAP map; // large; the control thread is the only user
    char why[200] = "";
    // The kind comes from the file's content, never from its name. A file that cannot be opened
    // gets -1, the same path as a failed scan, so it is "damaged" with the reason "not readable".
    // Such an entry still returns true and is therefore listed.
    const int format = fp ? img_scan(fp.get(), &map, why, sizeof why) : -1;
    entry->kind = format == IMG_D88 ? "d88" : format == IMG_FLAT ? "flat" : "damaged";
    if (format < 0)
        entry->reason = fp ? why : "not readable";
    return true;
}

// An image mounted on several drives collects one letter for each, in the order of drives.
void mark_mounted(const std::vector<DriveView>& drives, LibraryEntry* entry) {
    for (const DriveView& drive : drives)
        if (drive.library_name == entry->name)
            entry->mounted.push_back(drive.letter);
}

} // namespace

// Writes *path and *entry only once every check has passed, so a refusal leaves both as they were.
// entry may be null when the caller wants just the path. The mounted letters are not filled in
// here, since no drives are given.
std::optional<Refusal> library_find(const std::string& root, const std::string& name, std::string* path,
                                    LibraryEntry* entry) {
    fs::path where;
    if (auto refused = locate(root, name, true, &where))
        return refused;
    LibraryEntry found;
    found.name = name;
    if (!describe(where, &found))
        return Refusal{409, "folder", name + " is neither an image file nor a folder."};
    *path = where.string();
    if (entry != nullptr)
        *entry = found;
    return std::nullopt;
}

std::optional<Refusal> library_list(const std::string& root, const std::vector<DriveView>& drives,
                                    std::vector<LibraryEntry>* entries) {
    entries->clear();
    std::error_code ec;
    // ec belongs to the iteration alone; locate and describe keep their own. A folder that cannot
    // be opened skips the loop, a failing increment ends it, and both are reported after it.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // Taken as UTF-8 because locate turns the name back into a path from UTF-8; the system's
        // narrow encoding might not survive that round trip.
        const std::u8string text = it->path().filename().u8string();
        const std::string name(text.begin(), text.end());
        fs::path path;
        LibraryEntry entry;
        entry.name = name;
        if (locate(root, name, true, &path) || !describe(path, &entry))
            continue; // a name no request could give, or a link out: not shown
        mark_mounted(drives, &entry);
        entries->push_back(entry);
    }
    if (ec)
        return failed("list the library folder " + root, ec);
    // Directory order is unspecified, so the list is sorted, by byte value: "B.d88" comes before
    // "a.d88".
    std::sort(entries->begin(), entries->end(),
              [](const LibraryEntry& a, const LibraryEntry& b) { return a.name < b.name; });
    return std::nullopt;
}

std::optional<Refusal> library_read(const std::string& root, const std::string& name, std::string* bytes) {
    fs::path path;
    if (auto refused = locate(root, name, true, &path))
        return refused;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return Refusal{409, "folder", name + " is not an image file; only images can be downloaded."};
    // The size is checked before anything is read, which bounds the memory taken; a file of
    // exactly 4194304 bytes still passes.
    const auto size = fs::file_size(path, ec);
    if (ec || size > read_max)
        return Refusal{409, "too-large", name + " is larger than 4 MiB, more than any PX-8 disk image."};
    std::ifstream in(path, std::ios::binary);
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reading through the buffer iterators does not set the stream's flags, so what shows here is
    // a file that could not be opened.
    if (!in && !in.eof())
        return failed("read " + name, std::make_error_code(std::errc::io_error));
    return std::nullopt;
}

// Makes up a path only, creating no file: the prefix and 16 hex digits from 8 bytes, a byte 0x3f
// giving "3f". If random_bytes fails, a counter in the first byte takes its place.
std::string library_scratch(const std::string& root, const std::string& prefix) {
    unsigned char bytes[8] = {};
    static unsigned counter = 0;
    if (!random_bytes(bytes, sizeof bytes))
        bytes[0] = static_cast<unsigned char>(++counter);
    std::string name = prefix;
    for (const unsigned char b : bytes)
        name += "0123456789abcdef"[b >> 4], name += "0123456789abcdef"[b & 15];
    return (fs::path(root) / name).string();
}

namespace {

// Writes bytes to a temporary file in folder and checks that they are a
// disk image; *temporary gets its path (removed again on a refusal).
std::optional<Refusal> write_checked(const fs::path& folder, const std::string& bytes, fs::path* temporary,
                                     LibraryEntry* entry) {
    *temporary = library_scratch(folder.string(), ".upload-");
    {
        std::ofstream out(*temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the test because buffered bytes may fail only when flushed, as on a full
        // disk.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(*temporary, ignored);
            return failed("write the upload into the library folder", std::make_error_code(std::errc::io_error));
        }
    }
    describe(*temporary, entry);
    entry->reason.clear();
    // A flat image must also have the exact size, while a D88 image is accepted on the scan's word
    // alone.
    if (entry->kind == "d88" || (entry->kind == "flat" && entry->size == static_cast<std::uintmax_t>(DISK_BYTES)))
        return std::nullopt;
    std::error_code ignored;
    fs::remove(*temporary, ignored);
    return Refusal{422, "format", "The upload (" + std::to_string(bytes.size()) +
                                      " bytes) is neither a flat image of exactly 327680 bytes nor a PX-8 D88 image."};
}

// Moves the checked temporary file to path: over what is there only when
// replace is true. Without replace a hard link makes the name, so that a
// file that appeared meanwhile is never written over; where the file system
// has no hard links (FAT), a rename after a last look.
std::optional<Refusal> place(const fs::path& temporary, const fs::path& path, bool replace, const std::string& name) {
    // This function uses up the temporary file: on each way out it has been renamed or its removal
    // attempted. After a successful link both names mean the same file, so removing the temporary
    // one leaves path intact.
    std::error_code ec;
    if (!replace) {
        fs::create_hard_link(temporary, path, ec);
        if (!ec) {
            fs::remove(temporary, ec);
            return std::nullopt;
        }
        // Tells a name already taken from a link that failed for another reason; only the latter
        // goes on to the rename.
        if (fs::exists(fs::symlink_status(path))) {
            fs::remove(temporary, ec);
            return Refusal{409, "exists", name + " is in the library already; ask to replace it."};
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return failed("store " + name + " in the library", ec);
    }
    return std::nullopt;
}

// The checks before an existing entry at path is written over or removed.
std::optional<Refusal> may_change(const fs::path& path, const std::string& name, const std::vector<DriveView>& drives) {
    if (auto refused = library_not_mounted(name, drives))
        return refused;
    std::error_code ec;
    // Only regular files are probed for a hold. A folder passes, and so does a path with nothing
    // there, which library_upload relies on for a new name.
    if (fs::is_regular_file(path, ec))
        return library_not_held(path.string(), name);
    return std::nullopt;
}

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Does not test that the entry exists; callers have done so. A folder gets its own wording because
// asking to replace it would be refused too.
Refusal exists_refusal(const std::string& name, const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return Refusal{409, "exists", name + " is a folder in the library; an image cannot take its place."};
    return Refusal{409, "exists", name + " is in the library already; ask to replace it."};
}

} // namespace

std::optional<Refusal> library_upload(const std::string& root, const std::string& name, const std::string& bytes,
                                      bool replace, const std::vector<DriveView>& drives, LibraryEntry* entry) {
    fs::path path;
    if (auto refused = locate(root, name, false, &path))
        return refused;
    std::error_code ec;
    // A folder is refused even with replace, and before the upload is written to disk.
    if (entry_exists(path) && (!replace || fs::is_directory(path, ec)))
        return exists_refusal(name, path);
    if (auto refused = may_change(path, name, drives))
        return refused;
    fs::path temporary;
    if (auto refused = write_checked(path.parent_path(), bytes, &temporary, entry))
        return refused;
    if (auto refused = place(temporary, path, replace, name))
        return refused;
    // Set here because describe saw only the temporary file and fills in no name.
    entry->name = name;
    return std::nullopt;
}

std::optional<Refusal> library_create(const std::string& root, const std::string& name, bool d88,
                                      LibraryEntry* entry) {
    fs::path path;
    if (auto refused = locate(root, name, false, &path))
        return refused;
    if (entry_exists(path))
        return exists_refusal(name, path);
    // Built under a scratch name in the same folder, so a half-made image never appears under the
    // requested name and place can link or rename without crossing file systems.
    const fs::path temporary = library_scratch(path.parent_path().string(), ".upload-");
    vol::BuildOptions options;
    options.d88 = d88;
    const vol::Outcome built = vol::create(temporary.string(), options);
    if (!built.ok) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        const std::string why = built.messages.empty() ? "" : ": " + built.messages.back().text;
        return Refusal{500, "library", "Cannot make the new image " + name + why};
    }
    // replace is false, so an entry that appeared during the build is kept; this is also why no
    // drives are needed here.
    if (auto refused = place(temporary, path, false, name))
        return refused;
    describe(path, entry);
    entry->name = name;
    return std::nullopt;
}

std::optional<Refusal> library_rename(const std::string& root, const std::string& from, const std::string& to,
                                      bool replace, const std::vector<DriveView>& drives) {
    fs::path source, target;
    if (auto refused = locate(root, from, true, &source))
        return refused;
    if (auto refused = locate(root, to, false, &target))
        return refused;
    // Compared after both lookups: renaming a missing entry to itself is still a 404, while an
    // existing one succeeds untouched, even if mounted.
    if (from == to)
        return std::nullopt;
    if (auto refused = may_change(source, from, drives))
        return refused;
    std::error_code ec;
    if (entry_exists(target)) {
        if (!replace || fs::is_directory(target, ec) || fs::is_directory(source, ec))
            return exists_refusal(to, target);
        // The overwritten entry needs the same checks as the moved one, since its contents are
        // lost.
        if (auto refused = may_change(target, to, drives))
            return refused;
    }
    fs::rename(source, target, ec);
    if (ec)
        return failed("rename " + from + " to " + to, ec);
    return std::nullopt;
}

std::optional<Refusal> library_delete(const std::string& root, const std::string& name,
                                      const std::vector<DriveView>& drives) {
    fs::path path;
    if (auto refused = locate(root, name, true, &path))
        return refused;
    if (auto refused = may_change(path, name, drives))
        return refused;
    std::error_code ec;
    // symlink_status keeps a link to a folder out of this test: the link itself is removed and the
    // folder's files stay.
    if (fs::is_directory(fs::symlink_status(path, ec)) && !fs::is_empty(path, ec))
        return Refusal{409, "not-empty", name + " is a folder with files in it; empty it first."};
    // Removes a file, a link or an empty folder, and reports no error if the entry has vanished
    // meanwhile, so that counts as deleted.
    fs::remove(path, ec);
    if (ec)
        return failed("delete " + name, ec);
    return std::nullopt;
}

} // namespace control
