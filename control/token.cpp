// Making, keeping and comparing the control token (token.h).
#include "token.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace control {

namespace fs = std::filesystem;

namespace {

// Gets the control token from its file or creates it, and compares tokens. load_or_make_token lets
// an existing file go only through read_token, so a bad file is reported and never overwritten. A
// new token is handed out only once write_private_file has stored it, so the next start finds the
// same one.
std::string make_token_text() {
    unsigned char bytes[token_bytes];
    if (!random_bytes(bytes, sizeof bytes))
        return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // The high half comes first: byte 0xA7 becomes "a7".
    for (const unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

bool read_token(const std::string& path, std::string* token, std::string* why) {
    if (!check_private_file(path, why))
        return false;
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // Drops the newline that load_or_make_token writes after the digits; a carriage return would
    // stay and make the length 65, which is refused.
    std::getline(in, text);
    if (text.size() != 2 * token_bytes || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        *why = "The token file " + path + " does not hold a token of " +
               std::to_string(2 * token_bytes) + " hexadecimal digits; remove it, and a new one is made at the next start.";
        return false;
    }
    *token = text;
    return true;
}

} // namespace

bool load_or_make_token(const std::string& state_dir, std::string* token, std::string* path,
                        std::string* why) {
    const fs::path file = fs::path(state_dir) / token_file_name;
    *path = file.string();
    std::error_code ec;
    // symlink_status does not follow links, so a dangling one counts as existing and is refused by
    // read_token.
    if (fs::exists(fs::symlink_status(file, ec)))
        return read_token(*path, token, why);
    fs::create_directories(state_dir, ec);
    // Only ec tells of failure, since create_directories also returns false when the folder is
    // already there.
    if (ec) {
        *why = "Cannot make the state folder " + state_dir + ": " + ec.message() + ".";
        return false;
    }
    const std::string text = make_token_text();
    // An empty text is make_token_text's sign that random_bytes failed.
    if (text.empty()) {
        *why = "The system's random source gave no bytes for a control token.";
        return false;
    }
    if (!write_private_file(*path, text + "\n", why))
        return false;
    *token = text;
    return true;
}

bool tokens_equal(std::string_view given, std::string_view expected) {
    // Every byte of expected is looked at, whatever given holds, so that the
    // time taken tells nothing about how much of a guess was right.
    unsigned difference = given.size() == expected.size() ? 0U : 1U;
    // Differences gather in one value without an early exit; a given that is too short is padded
    // with zeros.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0U;
        difference |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0;
}

} // namespace control
