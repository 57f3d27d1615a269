// File names between the host and the CP/M volume. See names.h.
#include "names.h"

// Builds the user-and-name key that name_matches compares with directory entries, and makes names
// fit for host files or display.
void make_key(std::uint8_t* key, int user, const char* name) {
    key[0] = static_cast<std::uint8_t>(user & 0xFF);
    strtofcb(key + 1, name);
}

bool name_matches(const std::uint8_t* e, const std::uint8_t* key) {
    // Only the entry's bit 7 is dropped, so a key byte above 0x7F, such as user 200, never
    // matches.
    for (int i = 0; i < NAME_KEY; i++)
        if ((e[i] & 0x7F) != key[i])
            return false;
    return true;
}

void convert_name(char* ot, const char* in, int t) {
    int k = 0;
    for (; k < NAME_BUF - 1 && in[k] != '\0'; k++) {
        const unsigned char c = static_cast<unsigned char>(in[k]);
        ot[k] = (c == '.' || isvalch(c, t)) ? in[k] : 'X';
    }
    ot[k] = '\0';
}

char shown_char(unsigned char c) {
    return (c < 0x20 || (c >= 0x7F && c <= 0x9F)) ? '?' : static_cast<char>(c);
}

// ot needs up to 13 bytes: 8 + 1 + 3 and the NUL.
char* shown_name(char* ot, const std::uint8_t* in) {
    int k = 0;
    for (int i = 1; i <= 8 && in[i] != ' '; i++)
        ot[k++] = shown_char(in[i]);
    // With bit 7 masked, 0xA0 counts as a blank too; a blank first type byte leaves out the full
    // stop.
    if ((in[9] & 0x7F) != ' ') {
        ot[k++] = '.';
        for (int i = 9; i <= 11 && (in[i] & 0x7F) != ' '; i++)
            ot[k++] = shown_char(in[i] & 0x7F);
    }
    ot[k] = '\0';
    return ot;
}
