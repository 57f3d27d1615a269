// The token's platform calls on Windows (token.h): BCryptGenRandom, and a
// new file that takes the access rules of its folder (the user's own state
// folder), as Windows has no file modes.
#include "token.h"

#include <windows.h>
#include <bcrypt.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace control {

bool random_bytes(void* data, std::size_t size) {
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(data), static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

bool write_private_file(const std::string& path, const std::string& text, std::string* why) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        *why = "Cannot create " + path + ": it exists.";
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        *why = "Cannot write " + path + ".";
        std::filesystem::remove(path, ec);
        return false;
    }
    return true;
}

bool check_private_file(const std::string& path, std::string* why) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
        *why = "The token file " + path + " is not a regular file; remove it, and a new one is made at the next start.";
        return false;
    }
    return true;
}

} // namespace control
