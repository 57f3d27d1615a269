// hold.h - what the folder drive needs from the system beyond the C++
// library: a folder held for the run, and files and folders committed to
// the disk, so that a power cut after a file was replaced leaves the new
// file, not an empty one. hold_posix.cpp realises it for Linux and macOS.
//
// Index:
//   hold_folder     open a folder and take its advisory lock; the stream
//   release_folder  close that stream, which drops the lock
//   commit_file     flush a stream and commit its file to the disk
//   replace_file    rename a file over another in one step
//   commit_folder   commit a folder's entries (a rename in it) to the disk
//   create_new      create a file that is not there yet, never through a link
//   move_into       move a file into a folder that is a real folder, not a link
#pragma once

#include <cstddef>
#include <cstdio>

// Opens the folder `path` for the run and locks it: exclusively when
// writable (refused when its files cannot be replaced), shared otherwise.
// The stream stands for the folder; it is never read or written. Null with
// a phrase in why that completes "Disk file NAME is ...".
[[nodiscard]] std::FILE* hold_folder(const char* path, int writable, char* why, std::size_t whylen);

// Closes a stream of hold_folder: fclose's result.
int release_folder(std::FILE* fp);

// 1 when fp's data reached the disk, -1 when a flush or commit failed.
[[nodiscard]] int commit_file(std::FILE* fp);

// Renames from to to, replacing a file to that is there, so that at every
// moment to is the old file or the new one. 1, or -1 with errno set.
[[nodiscard]] int replace_file(const char* from, const char* to);

// 1 when the folder's entries reached the disk, -1 otherwise.
[[nodiscard]] int commit_folder(const char* path);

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
