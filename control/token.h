// The control token: the secret that every request to a control server on
// an address other than loopback must carry.
//
// It is made once, at the first start that needs it, from the system's
// cryptographic random source (getrandom, or /dev/urandom where that is
// missing; BCryptGenRandom on Windows): 32 bytes, written as 64 lower-case
// hexadecimal digits into the file control.token in the state folder, which
// only its owner may read (mode 0600; on Windows the folder's own access
// rules). Later starts read it again. A token file that others may read
// (group or other bits set) is refused, not used: the secret would be out.
// Requests carry it in an "Authorization: Bearer TOKEN" header or in the
// cookie that the login route sets; it is compared in constant time.
//
// Index:
//   token_file_name      the file name in the state folder
//   load_or_make_token   the token, made and stored on first use
//   tokens_equal         constant-time comparison
//   random_bytes         the platform's cryptographic random source
//   write_private_file   a new file only its owner can read
//   check_private_file   whether a file is for its owner's eyes only
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace control {

inline constexpr const char* token_file_name = "control.token";
inline constexpr std::size_t token_bytes = 32; // random bytes; twice as many hex digits

// Reads the token from the state folder, or makes one there when the file is
// missing (creating the folder too). True with *token and *path (the file's
// path) filled in; false with a sentence in *why.
[[nodiscard]] bool load_or_make_token(const std::string& state_dir, std::string* token,
                                      std::string* path, std::string* why);

// Whether given equals expected, in a time that depends only on expected's
// length.
[[nodiscard]] bool tokens_equal(std::string_view given, std::string_view expected);

// Fills data with size bytes of the system's cryptographic random source.
// False when the source failed.
[[nodiscard]] bool random_bytes(void* data, std::size_t size);

// Creates the file path (it must not exist) readable and writable by its
// owner only, holding text. False with a sentence in *why.
[[nodiscard]] bool write_private_file(const std::string& path, const std::string& text,
                                      std::string* why);

// Whether path is a regular file that nobody but its owner can read. False
// with a sentence in *why.
[[nodiscard]] bool check_private_file(const std::string& path, std::string* why);

} // namespace control
