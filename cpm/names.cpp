// File names between the host and the CP/M volume. See names.h.
#include "names.h"

#include <array>
#include <cstring>

// Character classes: bit 1 CP/M filename, bit 2 host filename.
static constexpr std::array<std::uint8_t, 256> make_val() {
    std::array<std::uint8_t, 256> v{};
    auto mark = [&v](int from, int to, std::uint8_t bit) {
        // The counter is an int because a one-byte counter could never pass 0xFF, the upper end of
        // the last host range.
        for (int c = from; c <= to; c++)
            v[static_cast<std::size_t>(c)] |= bit;
    };
    // CP/M filename class.
    mark(0x21, 0x27, 1);
    mark(0x2B, 0x2B, 1);
    mark(0x2D, 0x2D, 1);
    mark('0', '9', 1);
    // Lower case stays out of this class, as do the space, '.', '*' and '?', so cpm_name_of can't
    // produce a name that reads as padded or as a pattern.
    mark('@', 'Z', 1);
    mark(0x5C, 0x5C, 1);
    mark(0x5E, 0x60, 1);
    mark(0x7B, 0x7E, 1);
    // Host filename class.
    mark(0x21, 0x21, 2);
    mark(0x23, 0x29, 2);
    mark(0x2D, 0x2D, 2);
    mark('0', '9', 2);
    mark('@', 'Z', 2);
    mark(0x5E, 0x60, 2);
    mark('a', 'z', 2);
    mark(0x7B, 0x7B, 2);
    mark(0x7D, 0xFF, 2);
    return v;
}
static constexpr std::array<std::uint8_t, 256> val = make_val();

int isvalch(unsigned char c, int t) {
    return (val[c] & t) != 0 ? 1 : 0;
}

char* fcbtostr(char* ot, const std::uint8_t* in) {
    int k = 0;
    for (int i = 1; i <= 8 && in[i] != ' '; i++)
        ot[k++] = static_cast<char>(in[i]);
    // The first type byte alone decides whether a full stop is written. Bit 7 is cleared first, so
    // a 'T' stored as 0xD4 with its attribute set comes out as 0x54, and a flagged space still
    // counts as blank.
    if ((in[9] & 0x7F) != ' ') {
        ot[k++] = '.';
        for (int i = 9; i <= 11 && (in[i] & 0x7F) != ' '; i++)
            ot[k++] = static_cast<char>(in[i] & 0x7F);
    }
    ot[k] = '\0';
    return ot;
}

std::uint8_t* strtofcb(std::uint8_t* ot, const char* in) {
    int i = 0;
    int k = 0;
    // Characters are copied as they stand, without a change of case or a class check. "A.B"
    // becomes 'A', seven spaces, 'B', two spaces.
    while (k < 8 && in[i] != '\0' && in[i] != '.')
        ot[k++] = static_cast<std::uint8_t>(in[i++]);
    while (k < 8)
        ot[k++] = ' ';
    if (in[i] == '.') {
        i++;
        for (int t = 0; t < 3 && in[i] != '\0'; t++)
            ot[k++] = static_cast<std::uint8_t>(in[i++]);
    }
    while (k < 11)
        ot[k++] = ' ';
    return ot;
}

void make_key(std::uint8_t* key, int user, const char* name) {
    key[0] = static_cast<std::uint8_t>(user & 0xFF);
    strtofcb(key + 1, name);
}

bool name_matches(const std::uint8_t* e, const std::uint8_t* key) {
    // Only the entry's side is masked, so a key byte with bit 7 set never matches. A free slot's
    // 0xE5 turns into 0x65 (101), which equals no user number from 0 to 31.
    for (int i = 0; i < NAME_KEY; i++)
        if ((e[i] & 0x7F) != key[i])
            return false;
    return true;
}

void convert_name(char* ot, const char* in, int t) {
    int k = 0;
    // Stopping at 31 characters leaves room for the closing NUL; longer names are cut.
    for (; k < NAME_BUF - 1 && in[k] != '\0'; k++) {
        const unsigned char c = static_cast<unsigned char>(in[k]);
        ot[k] = (c == '.' || isvalch(c, t)) ? in[k] : 'X';
    }
    ot[k] = '\0';
}

char shown_char(unsigned char c) {
    return (c < 0x20 || (c >= 0x7F && c <= 0x9F)) ? '?' : static_cast<char>(c);
}

char* shown_name(char* ot, const std::uint8_t* in) {
    int k = 0;
    // Testing for the space before conversion keeps a NUL byte visible as '?' instead of ending
    // the text early.
    for (int i = 1; i <= 8 && in[i] != ' '; i++)
        ot[k++] = shown_char(in[i]);
    if ((in[9] & 0x7F) != ' ') {
        ot[k++] = '.';
        for (int i = 9; i <= 11 && (in[i] & 0x7F) != ' '; i++)
            ot[k++] = shown_char(in[i] & 0x7F);
    }
    ot[k] = '\0';
    return ot;
}

namespace {

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Copies count characters of in to ot (width bytes, space-filled), each in
// upper case and replaced by 'X' when CP/M does not allow it in names.
void legal_part(std::uint8_t* ot, int width, const char* in, std::size_t count) {
    for (int k = 0; k < width; k++) {
        // Checking count before reading keeps the loop inside the part, so an empty type may pass
        // "" with count 0.
        if (static_cast<std::size_t>(k) >= count) {
            ot[k] = ' ';
            continue;
        }
        const auto c = static_cast<unsigned char>(upper(in[k]));
        ot[k] = isvalch(c, 1) ? c : 'X';
    }
}

// One part of a pattern: the text up to end, '*' filling the rest with '?'.
void pattern_part(std::uint8_t* ot, int width, const char* in, const char* end) {
    int k = 0;
    for (const char* c = in; c < end && k < width; c++) {
        if (*c == '*') {
            // Whatever follows the '*' in this part is ignored: "A*B" gives 'A' and seven '?'.
            while (k < width)
                ot[k++] = '?';
            return;
        }
        ot[k++] = static_cast<std::uint8_t>(upper(*c));
    }
    while (k < width)
        ot[k++] = ' ';
}

} // namespace

bool cpm_name_of(std::uint8_t* name11, const char* base) {
    while (*base == '.')
        base++;
    // With leading stops gone, the last one splits the name: "..a.tar.gz" gives "a.tar" and "gz",
    // stored as AXTAR and GZ.
    const char* dot = std::strrchr(base, '.');
    const std::size_t name_len =
        dot != nullptr ? static_cast<std::size_t>(dot - base) : std::strlen(base);
    // On failure name11 is left untouched.
    if (name_len == 0)
        return false;
    legal_part(name11, 8, base, name_len);
    if (dot != nullptr)
        legal_part(name11 + 8, 3, dot + 1, std::strlen(dot + 1));
    else
        legal_part(name11 + 8, 3, "", 0);
    return true;
}

bool has_wildcards(const char* name) {
    return std::strpbrk(name, "*?") != nullptr;
}

void make_pattern(std::uint8_t* pat, int user, const char* name) {
    pat[0] = static_cast<std::uint8_t>(user & 0xFF);
    // The split is at the first full stop, whereas cpm_name_of splits at the last.
    const char* dot = std::strchr(name, '.');
    const char* name_end = dot != nullptr ? dot : name + std::strlen(name);
    pattern_part(pat + 1, 8, name, name_end);
    if (dot != nullptr)
        pattern_part(pat + 9, 3, dot + 1, dot + 1 + std::strlen(dot + 1));
    else
        pattern_part(pat + 9, 3, "", "");
}

bool pattern_matches(const std::uint8_t* e, const std::uint8_t* pat) {
    // The user number is compared whole and outside the wildcard loop, so 63, the code of '?',
    // stays an ordinary user number here.
    if (e[0] != pat[0])
        return false;
    for (int i = 1; i < NAME_KEY; i++)
        if (pat[i] != '?' && (e[i] & 0x7F) != pat[i])
            return false;
    return true;
}
