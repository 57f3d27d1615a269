// identity.h - which file a name or an open stream reaches.
//
// Two names, or a name and an open stream, reach one file when their
// identities are equal: the device and inode numbers on POSIX, the volume
// serial number and the file index on Windows. There the C library's stat()
// leaves the inode number 0, and names are matched without regard to case,
// so only the identity tells that DISK.IMG and disk.img, or a name and the
// image that is open, are the same file. files_posix.cpp and files_win32.cpp
// realise it.
//
// Index:
//   HostFileId          the identity of a file
//   host_id_of_name     the identity of the file a name reaches
//   host_id_of_stream   the identity of an open stream's file
//   host_same_file      are two identities one file
#pragma once

#include <cstdint>
#include <cstdio>

struct HostFileId {
    std::uint64_t volume; // the device (POSIX) or the volume serial number (Windows)
    std::uint64_t file;   // the inode (POSIX) or the file index (Windows)
};

// The identity of the file or folder that name reaches. false when it
// reaches none (or its identity cannot be had).
[[nodiscard]] bool host_id_of_name(const char* name, HostFileId* id);

// The identity of the file that fp has open. false when it cannot be had.
[[nodiscard]] bool host_id_of_stream(std::FILE* fp, HostFileId* id);

[[nodiscard]] inline bool host_same_file(const HostFileId& a, const HostFileId& b) {
    return a.volume == b.volume && a.file == b.file;
}
