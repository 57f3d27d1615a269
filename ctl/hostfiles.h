// The host files of dyrexctl: what put and upload send, what get and
// download write.
//
// A file is read whole, up to the 1 MiB that the server takes in a request.
// A file is written whole: into a new temporary file beside it, committed
// to the disk, then given its name in one step (platform/output.h), so a
// broken transfer never leaves half a file under the name. An existing file
// is written over only when the caller says replace.
//
// Index:
//   host_file_limit   the most bytes a file sent may have
//   read_host_file    a host file's bytes
//   write_host_file   bytes into a host file, whole
//   host_name_for     the host name a CP/M file is got under
//   host_base         a path without its folder part
//   cpm_name_for      the CP/M name a host file is put under
#pragma once

#include <cstddef>
#include <string>

namespace ctl {

inline constexpr std::size_t host_file_limit = 1024 * 1024;

// False with a sentence in *why (it cannot be opened, is a folder, is too
// large).
[[nodiscard]] bool read_host_file(const std::string& path, std::string* bytes, std::string* why);

// False with a sentence in *why; nothing is left behind then.
[[nodiscard]] bool write_host_file(const std::string& path, const std::string& bytes, bool replace, std::string* why);

// Whether path names a file or folder already.
[[nodiscard]] bool host_exists(const std::string& path);

// The name in the current folder for the CP/M file `name`: the name itself,
// in capitals as CP/M keeps it. False with a sentence in *why when the name
// would reach outside the current folder or cannot be a file name here (a
// path separator, a drive, "." or "..", a control character, a wildcard).
[[nodiscard]] bool host_name_for(const std::string& name, std::string* host, std::string* why);

// The part of path after its folder part.
[[nodiscard]] std::string host_base(const std::string& path);

// The CP/M name for the host file path: its base name in capitals.
[[nodiscard]] std::string cpm_name_for(const std::string& path);

} // namespace ctl
