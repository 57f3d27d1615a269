// paths.h - where the folder part of a host path ends, and the name a
// program goes by.
//
// The folder part of a path ends at its last separator: "/" on POSIX; "/",
// "\" and the colon of a drive prefix ("C:notes.txt") on Windows
// (files_posix.cpp, files_win32.cpp). A program's own name is the part of
// argv[0] after its last "/" or "\" on every system, without the ".exe" of
// a Windows program file, so that messages call the program as its user
// does, however it was started.
//
// Index:
//   host_base_name     the part of a path after its folder part
//   host_drop_exe      a program's name without the ".exe" of Windows
//   host_program_name  the name a program goes by, from its argv[0]
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

// The base name of path: what follows its folder part (all of it when it has
// none, "" when it ends with a separator).
[[nodiscard]] const char* host_base_name(const char* path);

// Ends name before a final ".exe" (in any case), the extension of a Windows
// program file. Done on every system: a program file called so elsewhere
// means the same.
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

// Stores the name the program goes by into out (size bytes, cut to fit):
// argv0 after its last "/" or "\", without a final ".exe"; fallback when
// argv0 is null.
inline void host_program_name(char* out, std::size_t size, const char* argv0,
                              const char* fallback) {
    const char* name = argv0 != nullptr ? argv0 : fallback;
    for (const char* c = name; *c != '\0'; c++)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    std::snprintf(out, size, "%s", name);
    host_drop_exe(out);
}
