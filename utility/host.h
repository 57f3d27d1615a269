// The host's files where POSIX systems and Windows differ. dyrexkit links
// one realisation, which CMake picks: host_posix.cpp (Linux, macOS) or
// host_win32.cpp (Windows).
//
// Identity. Two names, or a name and an open stream, reach one file when
// their identities are equal: the device and inode numbers on POSIX, the
// volume serial number and the file index on Windows. There the C library's
// stat() leaves the inode number 0, and names are matched without regard to
// case, so only the identity tells that DISK.IMG and disk.img, or a name
// and the image that is open, are the same file.
//
// Names. The folder part of a path ends at its last separator: "/" on
// POSIX; "/", "\" and the colon of a drive prefix ("C:notes.txt") on
// Windows.
//
// Output files. The copy out of the volume goes into a new temporary file
// beside the output, which then takes the output's name in one step:
// host_link_target says which file that is (the file a symbolic link names,
// on POSIX), host_create_temp makes the temporary file, host_replace puts it
// in place of an existing file too (which rename() of Windows' C library
// refuses). An existing output is held meanwhile (img_hold_name, image.h),
// and host_replace_held lets it go: after the rename on POSIX, so the old
// file is held until it has lost its name; before it on Windows, which
// replaces no file that is open.
//
// Index:
//   HostFileId          the identity of a file
//   host_id_of_name     the identity of the file a name reaches
//   host_id_of_stream   the identity of an open stream's file
//   host_same_file      are two identities one file
//   host_base_name      the part of a path after its folder part
//   host_link_target    the file that output under a name goes to
//   host_create_temp    a new file from a template, open for writing
//   host_replace        a file takes another's name, replacing it
//   host_replace_held   the same for a name whose file this program holds
//   host_drop_exe       a program's name without the ".exe" of Windows
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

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

// The base name of path: what follows its folder part (all of it when it has
// none, "" when it ends with a separator).
[[nodiscard]] const char* host_base_name(const char* path);

// The file that output under name goes to: where a symbolic link of that
// name points (POSIX), else name itself.
[[nodiscard]] std::string host_link_target(const char* name);

// Creates a new file from tmpl, a name ending in "XXXXXX" that becomes the
// name made, and opens it for binary writing with the permissions the file
// like has (when like exists; else those of a new file). nullptr when no
// file can be made.
[[nodiscard]] std::FILE* host_create_temp(std::string& tmpl, const char* like);

// Gives the file from the name to, replacing a file of that name. false
// when it fails.
[[nodiscard]] bool host_replace(const char* from, const char* to);

// host_replace while held (may be null) holds the file of the name to;
// held is closed when it returns. false when the replace fails.
[[nodiscard]] bool host_replace_held(const char* from, const char* to, std::FILE* held);

// Ends name before a final ".exe" (in any case), the extension of a Windows
// program file, so that messages call the program as its user does. Done on
// every system: a program file called so elsewhere means the same.
inline void host_drop_exe(char* name) {
    const std::size_t len = std::strlen(name);
    if (len <= 4)
        return;
    char* ext = name + len - 4;
    static constexpr char exe[] = ".exe";
    for (int i = 0; i < 4; i++) {
        const char c =
            ext[i] >= 'A' && ext[i] <= 'Z' ? static_cast<char>(ext[i] - 'A' + 'a') : ext[i];
        if (c != exe[i])
            return;
    }
    *ext = '\0';
}
