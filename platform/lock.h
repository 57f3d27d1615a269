// lock.h - one file or folder, one program: the advisory locks that keep
// two programs from changing what the other serves.
//
// A program that serves an image or changes it holds it under a lock while
// its stream is open: shared by those that only read it, exclusive for one
// that writes it. So dyrexkit cannot change an image that a drive server is
// serving, and two servers cannot serve one image for writing. A served
// folder is held the same way for the run. The locks bind only programs
// that take them. A program that is about to replace or empty a file by
// name (the output of a copy or a conversion) holds it first
// (img_hold_name), so that no name or link of a held image is written over.
// lock_posix.cpp (flock) and lock_win32.cpp (LockFileEx) realise the image
// locks, hold_posix.cpp (flock on the folder) and
// hold_win32.cpp (a handle on the folder whose share mode keeps a second
// writer out) the folder's.
//
// Index:
//   img_lock        hold an image for this program, shared or exclusive
//   img_hold_name   hold the file a name reaches before writing over it
//   hold_folder     open a folder and take its lock; the stream
//   release_folder  close that stream, which drops the lock
#pragma once

#include <cstddef>
#include <cstdio>

// Takes the advisory lock of the image file fp has open, without waiting:
// shared (with other readers) when exclusive is 0, else exclusive. It is
// held until the stream is closed. 1 when taken; 0 when another program (or
// another stream of this one) holds a lock that conflicts; -1 when the file
// cannot be locked at all (errno says why).
[[nodiscard]] int img_lock(std::FILE* fp, int exclusive);

// Holds the file that name reaches (a symbolic link's target; a hard link
// is the file itself) exclusively for this program, without waiting, as a
// program does before it replaces or empties the file: the file is opened
// for reading and locked as img_lock does, and *held gets the stream, which
// holds it until it is closed. 1 when held; also 1, with *held null, when
// name reaches no file, or one that is not a regular file (a folder, a
// device, a FIFO: no image, and not opened, so nothing waits); 0 when
// another program (or another stream of this one) holds it; -1 when it
// cannot be opened or locked (errno says why). *held is null unless 1.
[[nodiscard]] int img_hold_name(const char* name, std::FILE** held);

// Opens the folder `path` for the run and locks it: exclusively when
// writable (refused when its files cannot be replaced), shared otherwise.
// The stream stands for the folder; it is never read or written. Null with
// a phrase in why that completes "Disk file NAME is ...".
[[nodiscard]] std::FILE* hold_folder(const char* path, int writable, char* why, std::size_t whylen);

// Closes a stream of hold_folder: fclose's result.
int release_folder(std::FILE* fp);
