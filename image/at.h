// at.h - positioned transfers on an image file's descriptor, without a seek:
// at_posix.cpp (pread, pwrite) and at_win32.cpp (ReadFile, WriteFile with
// the offset in an OVERLAPPED). For streams opened unbuffered (img_open):
// they bypass the stream, so nothing may wait in its buffer.
#pragma once

#include <cstddef>
#include <cstdio>

// A stream without a file descriptor of its own (a memory or cookie stream).
inline constexpr long IMG_NO_DESCRIPTOR = -2;

// Reads (write false) or writes size bytes at file offset `offset` of fp's
// file. The count moved (short at the end of the file), -1 for a failure, or
// IMG_NO_DESCRIPTOR (nothing moved: the caller goes through the stream).
long img_io_at(std::FILE* fp, long offset, void* data, std::size_t size, bool write);
