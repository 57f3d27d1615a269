// The library: the folder of the user's disk images and drive folders,
// which the control API lists and changes by name.
//
// Every name is checked first (names.h) and reaches only an entry directly
// in the library folder; an entry that is a symbolic link is followed only
// when it leads to somewhere inside the folder. An entry is a flat image, a
// D88 image (told apart by content, as the drive server tells them: the
// image layer's own recognition, image.h), a folder, or "damaged" (a D88
// image the image layer refuses, with its reason).
//
// Changes never lose a file: an upload is written to a temporary name in
// the library (".upload-" and random digits, which no library name can
// take) and checked there, then renamed to its name, and it takes the place
// of an existing entry only when the request says replace. Nothing is
// replaced, renamed or deleted while a drive serves it (409 "mounted") or
// while another program holds the image under its lock (409 "held"), the
// lock that dyrex and dyrexkit take; the library holds it itself for the
// change. A folder is deleted only when it is empty.
//
// Each operation gives std::nullopt when it was done, or the Refusal to
// answer with, having changed nothing.
//
// Index:
//   LibraryEntry     one entry as the listing shows it
//   library_find     the path of an entry, for a mount
//   library_not_mounted  a refusal when a drive serves an entry
//   library_not_held a refusal when another program holds an image
//   library_scratch  a temporary name in the library, hidden from its names
//   library_create   a new blank image with an empty CP/M volume
//   library_list     the entries, by name
//   library_read     an image's bytes, for a download
//   library_upload   a new or replaced image from a request's body
//   library_rename   another name for an entry
//   library_delete   an entry removed
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "guard.h"

namespace control {

struct LibraryEntry {
    std::string name;
    std::string kind;                 // "flat", "d88", "folder" or "damaged"
    std::uintmax_t size = 0;          // bytes; 0 for a folder
    std::string reason;               // why a damaged image is refused
    std::vector<char> mounted;        // the drives ('d' to 'g') that serve it
};

// The path of entry `name` (an image or a folder) in *path: what a drive
// server opens to mount it. *entry, when given, gets its kind and size.
[[nodiscard]] std::optional<Refusal> library_find(const std::string& root, const std::string& name,
                                                  std::string* path, LibraryEntry* entry = nullptr);

// 409 "mounted" when a drive serves entry `name`.
[[nodiscard]] std::optional<Refusal> library_not_mounted(const std::string& name, const std::vector<DriveView>& drives);

// 409 "held" when another program holds the image at path (named name)
// under its lock; none when it is free or not an image file.
[[nodiscard]] std::optional<Refusal> library_not_held(const std::string& path, const std::string& name);

// A path in the library folder root for a file of the library's own: a
// name of prefix (".upload-", ...) and random digits, which no library name
// can take.
[[nodiscard]] std::string library_scratch(const std::string& root, const std::string& prefix);

// Makes image `name` a new blank disk with an empty CP/M volume, flat or
// D88, written under a temporary name and only then linked into place, so
// that it never takes the place of an entry that exists (409 "exists").
[[nodiscard]] std::optional<Refusal> library_create(const std::string& root, const std::string& name, bool d88,
                                                    LibraryEntry* entry);

// The library's entries that a name can reach, sorted by name. The drives
// say which are mounted.
[[nodiscard]] std::optional<Refusal> library_list(const std::string& root, const std::vector<DriveView>& drives,
                                                  std::vector<LibraryEntry>* entries);

// The bytes of image `name` (not a folder; at most 4 MiB).
[[nodiscard]] std::optional<Refusal> library_read(const std::string& root, const std::string& name,
                                                  std::string* bytes);

// Stores bytes as image `name`: an exact 327,680-byte flat image or a PX-8
// D88 image that the image layer takes (422 "format" otherwise). An entry of
// that name is replaced only when replace is true (else 409 "exists"), and
// never a folder or a mounted or held image. *entry describes the result.
[[nodiscard]] std::optional<Refusal> library_upload(const std::string& root, const std::string& name,
                                                    const std::string& bytes, bool replace,
                                                    const std::vector<DriveView>& drives, LibraryEntry* entry);

// Renames entry from to `to`, over an existing image only when replace is
// true; neither may be mounted or held.
[[nodiscard]] std::optional<Refusal> library_rename(const std::string& root, const std::string& from,
                                                    const std::string& to, bool replace,
                                                    const std::vector<DriveView>& drives);

// Deletes entry `name`: an image, or an empty folder; not while mounted or
// held.
[[nodiscard]] std::optional<Refusal> library_delete(const std::string& root, const std::string& name,
                                                    const std::vector<DriveView>& drives);

} // namespace control
