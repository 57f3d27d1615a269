// The files inside a library entry (files.h).
#include "files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cpm/names.h" // by its path: control has a names.h of its own
#include "folder.h"
#include "library.h"
#include "platform/lock.h"
#include "volume.h"

namespace control {

namespace fs = std::filesystem;

namespace {

Refusal cpm_name_refusal(const std::string& name, const std::string& why) {
    return Refusal{
        400, "cpm-name",
        "The CP/M file name " + name + " " + why +
            "; give NAME.TYP, up to 8 and 3 letters, digits or CP/M's other name characters."};
}

// The messages of an outcome as one text: the error ones, else all.
std::string said(const vol::Outcome& out) {
    std::string text;
    for (const vol::Message& m : out.messages)
        if (m.severity == vol::Severity::error)
            text += (text.empty() ? "" : " ") + m.text;
    return text.empty() && !out.messages.empty() ? out.messages.back().text : text;
}

Refusal volume_failed(const std::string& what, const vol::Outcome& out) {
    return Refusal{500, "volume", "Cannot " + what + ": " + said(out)};
}

FileEntry entry_of(const vol::FileInfo& info) {
    return FileEntry{info.name,      info.user,   info.bytes(), info.records,
                     info.read_only, info.system, info.archive};
}

// One request at work on an open volume: entry names the image or folder
// in the messages.
struct Work {
    vol::Volume& v;
    const std::string& entry;
    bool folder;
    const FilesRequest& rq;
    FilesAnswer& answer;
};

// The listing's line of the file of key, when there is one.
std::optional<vol::FileInfo> info_of(const vol::Volume& v, const vol::Key& key) {
    char name[13];
    const std::string wanted = shown_name(name, key.data());
    for (const vol::FileInfo& info : vol::list(v, key[0]))
        if (info.name == wanted)
            return info;
    return std::nullopt;
}

// The one file the request's name finds in its user area.
std::optional<Refusal> find_file(const Work& w, vol::Key* key) {
    std::string stored;
    if (auto refused = cpm_file_name(w.rq.file, false, &stored))
        return refused;
    const std::vector<vol::Key> keys = vol::find(w.v, stored, w.rq.user);
    if (keys.empty())
        return Refusal{404, "not-found",
                       "There is no CP/M file " + stored + " in user area " +
                           std::to_string(w.rq.user) + " of " + w.entry + "."};
    *key = keys.front();
    return std::nullopt;
}

// The checks of a change to file (none: a new one) before anything is
// written. The folder itself refuses to replace or move a host file that is
// read-only, so that is said first.
std::optional<Refusal> may_write(const Work& w, const std::optional<vol::FileInfo>& file) {
    if (w.v.write_protected)
        return Refusal{409, "read-only",
                       w.entry + " is a write-protected D88 image; its files cannot change."};
    if (file && file->read_only && w.folder)
        return Refusal{409, "read-only",
                       "The file " + file->name + " is read-only in the folder " + w.entry + "."};
    if (w.folder && w.rq.user != 0)
        return Refusal{400, "user", "A folder keeps every file in user area 0; put it there."};
    return std::nullopt;
}

// Room for a new file of bytes bytes, as the volume library allocates it:
// whole blocks of 2 KB from the free ones (a replaced file keeps its own
// until the new one is whole) and an entry for every 16 blocks, for which a
// replaced file's entries may be used again.
std::optional<Refusal> room_for(const Work& w, std::size_t bytes,
                                const std::optional<vol::FileInfo>& old) {
    const vol::Totals totals = vol::totals(w.v, -1);
    const long blocks = static_cast<long>((bytes + BLK_SIZE - 1) / BLK_SIZE);
    const long entries = std::max(1L, (blocks + EXT_BLOCKS - 1) / EXT_BLOCKS);
    const long free_blocks = totals.free_kb / (BLK_SIZE / 1024);
    const long free_entries = totals.free_entries + (old ? old->extents : 0);
    if (blocks <= free_blocks && entries <= free_entries)
        return std::nullopt;
    return Refusal{507, "full",
                   "The volume of " + w.entry + " has no room for the file: it needs " +
                       std::to_string(blocks * 2) + " KB in " + std::to_string(entries) +
                       " directory entries, and " + std::to_string(totals.free_kb) + " KB and " +
                       std::to_string(totals.free_entries) + " entries are free."};
}

void list_files(const Work& w) {
    for (const vol::FileInfo& info : vol::list(w.v, -1))
        w.answer.files.push_back(entry_of(info));
    w.answer.free = vol::totals(w.v, -1).free_kb * 1024;
    w.answer.capacity = static_cast<long>(NBLOCKS - 1) * BLK_SIZE;
}

void get_file(const Work& w) {
    vol::Key key;
    if ((w.answer.refused = find_file(w, &key)))
        return;
    std::vector<std::uint8_t> data;
    const vol::Outcome out = vol::read_file(w.v, key, w.rq.file, data, w.rq.text);
    if (!out.ok)
        w.answer.refused = volume_failed("read " + w.rq.file + " of " + w.entry, out);
    w.answer.bytes.assign(data.begin(), data.end());
}

void erase_file(const Work& w) {
    vol::Key key;
    if ((w.answer.refused = find_file(w, &key)) ||
        (w.answer.refused = may_write(w, info_of(w.v, key))))
        return;
    const vol::Outcome out = vol::erase(w.v, key, w.rq.file);
    w.answer.changed = true; // an erase that failed part way may have freed some entries
    if (!out.ok)
        w.answer.refused = volume_failed("erase " + w.rq.file + " of " + w.entry, out);
}

void put_file(const Work& w) {
    vol::WriteRequest write;
    FilesAnswer& answer = w.answer;
    if ((answer.refused = cpm_file_name(w.rq.file, true, &write.cpm)))
        return;
    vol::Key key;
    make_key(key.data(), w.rq.user, write.cpm.c_str());
    const std::optional<vol::FileInfo> old = info_of(w.v, key);
    if (old && !w.rq.replace) {
        answer.refused =
            Refusal{409, "exists",
                    "There is a file " + write.cpm + " in user area " + std::to_string(w.rq.user) +
                        " of " + w.entry + " already; ask to replace it."};
        return;
    }
    const std::vector<std::uint8_t> host(w.rq.body.begin(), w.rq.body.end());
    // Converted here, so that the room is checked for the bytes written.
    const std::vector<std::uint8_t> data = w.rq.text ? vol::text_to_cpm(host) : host;
    if ((answer.refused = may_write(w, old)) || (answer.refused = room_for(w, data.size(), old)))
        return;
    write.shown = write.cpm;
    write.user = w.rq.user;
    write.replace = w.rq.replace;
    const vol::Outcome out = vol::write_file(w.v, data, write);
    if (!out.ok) {
        answer.refused = volume_failed("write " + write.cpm + " into " + w.entry, out);
        return;
    }
    answer.changed = true;
    answer.replaced = old.has_value();
    if (const auto made = info_of(w.v, key))
        answer.file = entry_of(*made);
}

void check_files(const Work& w) {
    unsigned found = 0;
    const vol::Outcome out = vol::check(w.v, &found);
    for (const vol::Message& m : out.messages)
        if (m.severity == vol::Severity::error)
            w.answer.problems.push_back(m.text);
    w.answer.ok = out.ok;
    const std::size_t n = w.answer.problems.size();
    if (out.ok)
        w.answer.summary = "The CP/M directory of " + w.entry + " has no problems.";
    else if (found == 0)
        w.answer.summary = "The check of " + w.entry + " could not read the whole directory.";
    else
        w.answer.summary = "The CP/M directory of " + w.entry + " has " + std::to_string(n) +
                           " problem" + (n == 1 ? "" : "s") + ".";
    for (const vol::Message& m : vol::size_check(w.v).messages)
        w.answer.summary += " " + m.text;
}

void on_volume(const Work& w) {
    switch (w.rq.action) {
    case FilesAction::list:
        list_files(w);
        break;
    case FilesAction::get:
        get_file(w);
        break;
    case FilesAction::put:
        put_file(w);
        break;
    case FilesAction::erase:
        erase_file(w);
        break;
    case FilesAction::check:
        check_files(w);
        break;
    }
}

bool changes(const FilesRequest& rq) {
    return rq.action == FilesAction::put || rq.action == FilesAction::erase;
}

// The request on an image file that no drive serves.
FilesAnswer image_files(const std::string& path, const std::string& name, const FilesRequest& rq) {
    FilesAnswer answer;
    vol::Volume v;
    const vol::Outcome opened =
        vol::open(v, path, changes(rq) ? vol::Access::write : vol::Access::read);
    if (!opened.ok) {
        answer.refused = library_not_held(path, name);
        if (!answer.refused)
            answer.refused = Refusal{
                422, "format", name + " holds no CP/M volume that can be read: " + said(opened)};
        return answer;
    }
    v.name = name;
    on_volume(Work{v, name, false, rq, answer});
    const vol::Outcome closed = vol::close(v);
    if (!closed.ok && !answer.refused)
        answer.refused = volume_failed("write " + name, closed);
    answer.ran = true;
    return answer;
}

// The temporary image of a folder's volume, removed when the work is done.
struct Scratch {
    std::string path;
    explicit Scratch(std::string p) : path(std::move(p)) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        std::error_code ignored;
        fs::remove(fs::path(path), ignored);
    }
};

// The lock of a folder taken for the work, dropped when it is done.
struct FolderHold {
    std::FILE* fp = nullptr;
    FolderHold() = default;
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;
    ~FolderHold() {
        if (fp != nullptr)
            (void)release_folder(fp);
    }
};

bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

bool read_bytes(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::ifstream in(fs::path(path), std::ios::binary);
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bytes->size() == static_cast<std::size_t>(DISK_BYTES);
}

// Why the folder's lock could not be taken (a phrase that completes "...
// is"), as a refusal.
Refusal hold_refusal(const std::string& name, const std::string& why) {
    const bool held = why.find("another program holds") != std::string::npos;
    return Refusal{held ? 409 : 500, held ? "held" : "library",
                   "The folder " + name + " is " + why + "."};
}

// Hands the change in the image `after` to the folder's volume as the PX-8
// writes a file: the blocks that were free before and are taken now, then
// the directory, whose write makes the folder take it. 1, or the folder
// drive's result.
int hand_over(FoldVol* fold, const std::vector<std::uint8_t>& after, const vol::Maps& before,
              const vol::Maps& now) {
    for (int b = 1; b < NBLOCKS; ++b) {
        if (!before.freeblk[b] || now.freeblk[b])
            continue;
        const long at = SYS_BYTES + static_cast<long>(b) * BLK_SIZE;
        if (const int rc = fold_put(fold, at, after.data() + at, BLK_SIZE); rc != 1)
            return rc;
    }
    return fold_put(fold, SYS_BYTES, after.data() + SYS_BYTES, BLK_SIZE);
}

// The request on the image at `image` of the folder's volume; a change that
// was made whole goes on to the folder. 1, or the folder drive's result.
int on_folder_image(const std::string& image, const std::string& name, const FilesRequest& rq,
                    FoldVol* fold, FilesAnswer& answer) {
    vol::Volume v;
    const vol::Outcome opened = vol::open(v, image, vol::Access::write);
    if (!opened.ok) {
        answer.refused = volume_failed("read the volume of " + name, opened);
        return 1;
    }
    v.name = name;
    const vol::Maps before = v.maps;
    on_volume(Work{v, name, true, rq, answer});
    const vol::Maps now = v.maps;
    const vol::Outcome closed = vol::close(v);
    if (!closed.ok && !answer.refused)
        answer.refused = volume_failed("write the volume of " + name, closed);
    std::vector<std::uint8_t> after;
    if (!answer.changed || answer.refused || !read_bytes(image, &after)) {
        answer.changed = false; // the folder was not touched
        return 1;
    }
    return hand_over(fold, after, before, now);
}

// The request on the folder at path, held by this call (lock) or by the
// drive that serves it.
FilesAnswer folder_files(const std::string& root, const std::string& path, const std::string& name,
                         const FilesRequest& rq, bool lock) {
    FilesAnswer answer;
    const int writable = changes(rq) ? 1 : 0;
    FolderHold hold;
    if (lock) {
        char why[400];
        hold.fp = hold_folder(path.c_str(), writable, why, sizeof why);
        if (hold.fp == nullptr) {
            answer.refused = hold_refusal(name, why);
            return answer;
        }
    }
    std::vector<std::string> said;
    FoldVol* fold = fold_open_quiet(path.c_str(), writable, &said);
    std::vector<std::uint8_t> disk(static_cast<std::size_t>(DISK_BYTES));
    (void)fold_get(fold, 0, disk.data(), disk.size());
    const Scratch scratch(library_scratch(root, ".files-"));
    int rc = 1;
    if (write_bytes(scratch.path, disk))
        rc = on_folder_image(scratch.path, name, rq, fold, answer);
    else
        answer.refused =
            Refusal{500, "library",
                    "Cannot write a temporary file into the library folder for " + name + "."};
    const int closed = fold_close(fold);
    if ((rc != 1 || closed != 1) && !answer.refused) {
        std::string text;
        for (const std::string& sentence : said)
            text += " " + sentence;
        answer.refused = Refusal{500, "unsaved",
                                 "The folder " + name + " did not take the whole change." + text};
    }
    answer.ran = true;
    return answer;
}

const DriveView* serving(const std::string& name, const std::vector<DriveView>& drives) {
    for (const DriveView& drive : drives)
        if (!drive.library_name.empty() && drive.library_name == name)
            return &drive;
    return nullptr;
}

// The folder_change command for the drive that serves folder `name`.
DriveCommand drive_work(const std::string& root, const std::string& name, char letter,
                        const FilesRequest& rq, const std::shared_ptr<FilesAnswer>& answer) {
    DriveCommand command;
    command.action = DriveAction::folder_change;
    command.letter = letter;
    command.name = name;
    command.work = [answer, root, name, letter, rq](const std::string& folder) {
        *answer = folder_files(root, folder, name, rq, false);
        answer->mounted = letter;
        CommandResult result;
        result.done = answer->changed;
        if (answer->refused)
            result.status = answer->refused->status, result.error = answer->refused->error,
            result.message = answer->refused->message;
        return result;
    };
    return command;
}

} // namespace

FilesPlan files_plan(const std::string& root, const std::string& name,
                     const std::vector<DriveView>& drives, const FilesRequest& request) {
    FilesPlan plan{std::make_shared<FilesAnswer>(), std::nullopt};
    std::string path;
    LibraryEntry entry;
    if ((plan.answer->refused = library_find(root, name, &path, &entry)))
        return plan;
    const DriveView* drive = serving(name, drives);
    if (entry.kind != "folder" && drive != nullptr)
        plan.answer->refused = library_not_mounted(name, drives);
    else if (entry.kind != "folder")
        *plan.answer = image_files(path, name, request);
    else if (drive == nullptr)
        *plan.answer = folder_files(root, path, name, request, true);
    else
        plan.command = drive_work(root, name, drive->letter, request, plan.answer);
    return plan;
}

std::optional<Refusal> cpm_file_name(const std::string& name, bool strict, std::string* stored) {
    const auto dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string type = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || type.size() > 3 || type.find('.') != std::string::npos)
        return cpm_name_refusal(name, "is not NAME or NAME.TYP with up to 8 and 3 characters");
    std::string upper;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == '*' || c == '?')
            return cpm_name_refusal(name, "holds a wildcard");
        if (c != '.' && (b <= ' ' || (strict && !isvalch(b, 1))))
            return cpm_name_refusal(name, "holds a character that CP/M does not take in a name");
        upper += static_cast<char>(b);
    }
    *stored = upper;
    return std::nullopt;
}

} // namespace control
