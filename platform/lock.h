// lock.h - one file or folder, one program: the advisory locks that keep
// two programs from changing what the other serves.
//
// A program that serves an image or changes it holds it under a lock while
// its stream is open: shared by those that only read it, exclusive for one
// that writes it. So dyrexkit cannot change an image that a drive server is
// serving, and two servers cannot serve one image for writing. A served
// folder is held the same way for the run. The locks bind only programs
// that take them; lock_posix.cpp (flock) and lock_win32.cpp (LockFileEx)
// realise the image lock, hold_posix.cpp (flock on the folder) and
// hold_win32.cpp (a handle on the folder whose share mode keeps a second
// writer out) the folder's.
//
// Index:
//   img_lock        hold an image for this program, shared or exclusive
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

// Opens the folder `path` for the run and locks it: exclusively when
// writable (refused when its files cannot be replaced), shared otherwise.
// The stream stands for the folder; it is never read or written. Null with
// a phrase in why that completes "Disk file NAME is ...".
[[nodiscard]] std::FILE* hold_folder(const char* path, int writable, char* why, std::size_t whylen);

// Closes a stream of hold_folder: fclose's result.
int release_folder(std::FILE* fp);
