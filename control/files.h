// The files inside a library entry: the CP/M directory of an image or a
// folder, a file read, written or erased there, and the directory checked.
//
// An image that no drive serves is opened with the volume library
// (volume.h) under the image lock, shared for a read and exclusive for a
// change, so that nothing else writes it meanwhile (409 "held" when another
// program holds it); an image a drive serves is refused (409 "mounted"), as
// the drive server is the one that writes it then.
//
// A folder is seen as the folder drive sees it (folder.h): its files become
// a CP/M volume by the drive's own rules (names, user area 0, what is left
// out for want of room), and a change is made in that volume and handed to
// the folder as the PX-8's own writes are, the new data blocks first and
// the directory last, so that the folder takes it by the same rules: a
// replaced or erased file is moved into .dyrex-erased/, never deleted, and a
// file that the host changed meanwhile is kept. The volume library works on
// image files, so the volume is copied into a temporary file of the library
// for the operation. A folder that no drive of this server serves is held
// under the folder's lock for the operation (409 "held" when another program
// holds it); one that a drive serves is worked on by that drive's loop:
// files_plan then gives a folder_change command, whose work runs while the
// drive is saved and idle, on the folder the drive holds.
//
// A change is checked before anything is written, so that a refusal leaves
// the entry as it was: the CP/M name (400 "cpm-name"), the user area (400
// "user"), a file of that name (409 "exists" without replace, 404
// "not-found" for a read or erase), room for the file (507 "full": the
// blocks and directory entries it needs, counted as the volume library
// allocates them, a replaced file's blocks still taken), a write-protected
// D88 image or a host file that is read-only (409 "read-only").
//
// Index:
//   FilesAction, FilesRequest  what is asked
//   FileEntry, FilesAnswer     what came of it
//   cpm_file_name              a file name as CP/M stores it, or why not
//   FilesPlan, files_plan      answered at once, or a command for a drive
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "guard.h"

namespace control {

enum class FilesAction { list, get, put, erase, check };

struct FilesRequest {
    FilesAction action = FilesAction::list;
    std::string file;     // get, put, erase: the CP/M name as the request gives it
    int user = 0;         // the user area, 0 to 31 (a put: 0 to 15)
    bool text = false;    // get, put: host text (LF) on this side, CP/M text in the volume
    bool replace = false; // put: an existing file of that name is replaced
    std::string body;     // put: the file's bytes
};

// One file as the listing shows it.
struct FileEntry {
    std::string name; // NAME.TYP, control bytes as '?'
    int user = 0;
    long size = 0; // bytes: its records of 128 bytes
    long records = 0;
    bool read_only = false, system = false, archive = false;
};

struct FilesAnswer {
    std::optional<Refusal> refused; // set: nothing was changed
    bool ran = false;               // the operation ran (for a drive's work: the loop ran it)
    bool changed = false;           // the entry's files changed
    char mounted = 0;               // the drive that serves the folder; 0: none
    // list
    std::vector<FileEntry> files;
    long free = 0, capacity = 0; // bytes
    // get
    std::string bytes;
    // put
    FileEntry file;
    bool replaced = false;
    // check
    bool ok = false;
    std::vector<std::string> problems;
    std::string summary;
};

// The name as CP/M stores it (upper case) in *stored: NAME or NAME.TYP, 1 to
// 8 and 0 to 3 characters, no wildcard; for a new file (strict) only
// characters that CP/M allows in names. 400 "cpm-name" otherwise.
[[nodiscard]] std::optional<Refusal> cpm_file_name(const std::string& name, bool strict,
                                                   std::string* stored);

// What a request on the files of library entry `name` comes to: the answer
// (an image, or a folder that no drive serves), or a folder_change command
// for the drive that serves the folder, whose work puts the answer into
// *answer (and sets its `ran`) on the loop's thread before the command's
// result is given.
struct FilesPlan {
    std::shared_ptr<FilesAnswer> answer;
    std::optional<DriveCommand> command;
};
[[nodiscard]] FilesPlan files_plan(const std::string& root, const std::string& name,
                                   const std::vector<DriveView>& drives,
                                   const FilesRequest& request);

} // namespace control
