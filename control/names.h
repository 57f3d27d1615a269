// Names of the library's entries, as a request gives them.
//
// A name is one entry directly in the library folder, never a path: it is
// refused (400 "name") when it is empty or longer than 255 bytes, is not
// UTF-8, holds a '/', a '\', a NUL or another control character or one of
// <>:"|?* (which Windows does not take in a name), begins with '.' (which
// also keeps out "." and "..", hidden files and the library's own temporary
// files), ends in '.' or a space (Windows would drop them and reach another
// file), or names a Windows device (CON, PRN, AUX, NUL, COM0 to COM9, LPT0
// to LPT9, CONIN$, CONOUT$, with or without an extension, in any case), or
// is one of the files dyrex keeps for itself where the library may also be
// its state folder (the control token, the record of mounts; in any case),
// so that no request can list, fetch, replace or delete them.
// Where a name is an entry that is a symbolic link, the link must lead to
// somewhere inside the library (library.h checks that).
//
// Index:
//   check_library_name    a refusal for a name that is not one, or none
//   decode_path_segment   a segment of a request's path, percent-decoded
#pragma once

#include <optional>
#include <string>

#include "guard.h"

namespace control {

// The record of the drives mounted through the API, kept in the library.
inline constexpr const char* mounts_file_name = "dyrex-mounts.json";

[[nodiscard]] std::optional<Refusal> check_library_name(const std::string& name);

// Decodes %XX escapes of a path segment into *out. False when an escape is
// malformed.
[[nodiscard]] bool decode_path_segment(const std::string& segment, std::string* out);

} // namespace control
