// Checking library names (names.h).
#include "names.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "token.h"

namespace control {

namespace {

// Decides from the text alone whether a request's name may stand for a library entry, and undoes
// percent-encoding in a path segment. check_library_name runs its tests in turn and answers with
// the first Refusal that applies, worded by bad_name, or with nullopt when the name passes them
// all. decode_path_segment judges no names: "%2F" comes out as a plain '/', which
// check_library_name then refuses, so decoding has to come before checking.
constexpr std::size_t name_max = 255;

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        int more = 0;
        unsigned long code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // The range starts at C2 because C0 and C1 could only encode values below 0x80, which
            // are overlong.
            more = 1, code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its bytes are read: a lone
        // C3 at index 0 gives 0 + 1 >= 1.
        if (i + static_cast<std::size_t>(more) >= text.size())
            return false;
        for (int k = 1; k <= more; ++k) {
            const auto n = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((n & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (n & 0x3F);
        }
        // The lead byte alone cannot rule out overlong forms: E0 80 AF decodes to 0x2F, a '/' in
        // three bytes, and fails as below 0x800.
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

// Compares only the part before the first dot, without trailing spaces and in upper case: "con
// .txt" becomes "CON" and matches, while "COM10" has five characters and does not.
bool is_device_name(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (base == device)
            return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

// Only name is folded, which suffices because both constants are lower case.
bool is_own_file(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == token_file_name || lower == mounts_file_name;
}

Refusal bad_name(const std::string& why) {
    return Refusal{400, "name", "The name " + why + "; give the name of a file or folder in the library, without a path."};
}

} // namespace

std::optional<Refusal> check_library_name(const std::string& name) {
    // Has to precede the dot and space tests, as front() and back() are undefined on an empty
    // string.
    if (name.empty())
        return bad_name("is empty");
    if (name.size() > name_max)
        return bad_name("is longer than 255 bytes");
    if (!is_utf8(name))
        return bad_name("is not UTF-8 text");
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and count
    // as control characters.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || std::strchr("/\\<>:\"|?*", c) != nullptr)
            return bad_name("holds a character that no file name may hold (a path separator, a control character or one of <>:\"|?*)");
    if (name.front() == '.')
        return bad_name("begins with a dot");
    if (name.back() == '.' || name.back() == ' ')
        return bad_name("ends in a dot or a space");
    if (is_device_name(name))
        return bad_name("is that of a Windows device");
    if (is_own_file(name))
        return bad_name("is that of a file dyrex keeps for itself");
    return std::nullopt;
}

bool decode_path_segment(const std::string& segment, std::string* out) {
    std::string text;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            text += segment[i];
            continue;
        }
        // "%4" at the end fails here because index 0 + 2 reaches the size 2.
        if (i + 2 >= segment.size() || !std::isxdigit(static_cast<unsigned char>(segment[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(segment[i + 2])))
            return false;
        // Both digits are known to be hexadecimal by now, so stoi cannot throw.
        text += static_cast<char>(std::stoi(segment.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    *out = text;
    return true;
}

} // namespace control
