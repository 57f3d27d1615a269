// output.h - files written whole: a new temporary file beside the target,
// committed to the disk, then given the target's name in one step, so that
// at every moment the target is the old file or the new one, also after a
// power cut.
//
// dyrexkit's copy out of the volume and the folder drive's files from the
// PX-8 both write this way. host_link_target says which file output under a
// name goes to (the file a symbolic link names, on POSIX); host_create_temp
// makes the temporary file with the permissions of the file it will
// replace; commit_file and commit_folder put a file's data and a folder's
// entries on the disk; replace_file puts the new file in place of an
// existing one too (which rename() of Windows' C library refuses), and
// host_replace_held does so for an output that this program holds
// (img_hold_name, lock.h): it lets the hold go after the rename on POSIX, so
// the old file is held until it has lost its name, and before it on
// Windows, which replaces no file that is open. The folder drive never
// writes through a link: create_new makes a file only where nothing, a link
// included, has the name, and move_into moves a file only into a real
// folder. files_*.cpp realise host_link_target, host_create_temp and
// host_replace_held, hold_*.cpp the rest.
//
// Index:
//   host_link_target    the file that output under a name goes to
//   host_create_temp    a new file from a template, open for writing
//   commit_file         flush a stream and commit its file to the disk
//   replace_file        rename a file over another in one step
//   commit_folder       commit a folder's entries (a rename in it) to the disk
//   host_replace_held   replace_file for a name whose file this program holds
//   create_new          create a file that is not there yet, never through a link
//   move_into           move a file into a folder that is a real folder, not a link
#pragma once

#include <cstdio>
#include <string>

// The file that output under name goes to: where a symbolic link of that
// name points (POSIX), else name itself.
[[nodiscard]] std::string host_link_target(const char* name);

// Creates a new file from tmpl, a name ending in "XXXXXX" that becomes the
// name made, and opens it for binary writing with the permissions the file
// like has (when like exists; else those of a new file). nullptr when no
// file can be made.
[[nodiscard]] std::FILE* host_create_temp(std::string& tmpl, const char* like);

// 1 when fp's data reached the disk, -1 when a flush or commit failed.
[[nodiscard]] int commit_file(std::FILE* fp);

// Renames from to to, replacing a file to that is there, so that at every
// moment to is the old file or the new one. 1, or -1 with errno set.
[[nodiscard]] int replace_file(const char* from, const char* to);

// 1 when the folder's entries reached the disk, -1 otherwise.
[[nodiscard]] int commit_folder(const char* path);

// replace_file while held (may be null) holds the file of the name to;
// held is closed when it returns. false when the replace fails.
[[nodiscard]] bool host_replace_held(const char* from, const char* to, std::FILE* held);

// Creates the file path for writing; fails (errno EEXIST) when anything,
// a link included, already has that name, so a link planted there is never
// followed. The new file gets the permissions of the regular file `like`
// when there is one (a link there is not followed either). Null with errno
// set when it cannot be created.
[[nodiscard]] std::FILE* create_new(const char* path, const char* like);

// Renames the file from to folder/name, where folder must be a folder of
// its own: a link to one is refused (errno ELOOP or ENOTDIR), so nothing
// moves out through it. 1, or -1 with errno set.
[[nodiscard]] int move_into(const char* from, const char* folder, const char* name);
