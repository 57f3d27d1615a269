// EPSP blocks as the PX-8 builds and checks them (see wire.h).
#include "wire.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace px8sim {

// Builds the blocks sent to the server and checks those that come back, with one checksum rule for
// both directions. The checksum is the two's complement of the byte sum, so a whole block,
// checksum included, adds up to 0 modulo 256: a sum of 0x1FE gives 0x02, and a sum of 0x100 gives
// 0. wire_request joins a header and a data block, and the check functions return 1, or -1 with
// the reason in why. The tables at the end turn codes into names and back.
std::uint8_t wire_checksum(const std::uint8_t* data, std::size_t length) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i)
        sum += data[i];
    return static_cast<std::uint8_t>((256 - (sum & 0xFF)) & 0xFF);
}

// A selection has no checksum; it is just these four bytes.
Bytes wire_selection(std::uint8_t unit, std::uint8_t source) {
    return Bytes{WIRE_SELECT, unit, source, WIRE_ENQ};
}

Bytes wire_header(std::uint8_t format, std::uint8_t dest, std::uint8_t source,
                  std::uint8_t function, std::uint8_t size) {
    Bytes block{WIRE_SOH, format, dest, source, function, size, 0};
    // The checksum covers the first six bytes, so it is filled in after them; the 0 only holds its
    // place.
    block[6] = wire_checksum(block.data(), 6);
    return block;
}

Bytes wire_data(const Bytes& data) {
    Bytes block;
    block.reserve(data.size() + 3);
    block.push_back(WIRE_STX);
    block.insert(block.end(), data.begin(), data.end());
    block.push_back(WIRE_ETX);
    // ETX has to be in the block by now, since the sum runs from STX through ETX. The data alone
    // would give a different value.
    block.push_back(wire_checksum(block.data(), block.size()));
    return block;
}

// The size field holds the length less one, so 128 bytes are sent as 127 and one byte can describe
// up to 256. The request must hold at least one byte, as a length of 0 would wrap to 255.
WireRequest wire_request(std::uint8_t unit, std::uint8_t source, std::uint8_t function,
                         const Bytes& request) {
    WireRequest r;
    r.header =
        wire_header(0x00, unit, source, function, static_cast<std::uint8_t>(request.size() - 1));
    r.data = wire_data(request);
    return r;
}

// The length is tested first, which makes the fixed indexes below valid. why is left untouched
// when the header passes.
int wire_check_header(const Bytes& block, std::string& why) {
    if (block.size() != 7) {
        why = "a header of " + std::to_string(block.size()) + " bytes, not 7";
        return -1;
    }
    if (block[0] != WIRE_SOH) {
        char text[64];
        std::snprintf(text, sizeof text, "a header starting with 0x%02x, not SOH", block[0]);
        why = text;
        return -1;
    }
    const std::uint8_t want = wire_checksum(block.data(), 6);
    if (block[6] != want) {
        char text[80];
        std::snprintf(text, sizeof text, "a header checksum of 0x%02x where the bytes give 0x%02x",
                      block[6], want);
        why = text;
        return -1;
    }
    return 1;
}

int wire_check_data(const Bytes& block, int size, std::string& why) {
    char text[96];
    // size is the header's field, one less than the number of data bytes. STX, ETX and the
    // checksum add three more, so a size of 127 means 128 + 3 = 131 bytes.
    const std::size_t length = static_cast<std::size_t>(size) + 4;
    if (block.size() != length) {
        std::snprintf(text, sizeof text, "a data block of %zu bytes, not %zu", block.size(),
                      length);
        why = text;
        return -1;
    }
    if (block[0] != WIRE_STX) {
        std::snprintf(text, sizeof text, "a data block starting with 0x%02x, not STX", block[0]);
        why = text;
        return -1;
    }
    if (block[length - 2] != WIRE_ETX) {
        std::snprintf(text, sizeof text, "a data block with 0x%02x where ETX belongs",
                      block[length - 2]);
        why = text;
        return -1;
    }
    const std::uint8_t want = wire_checksum(block.data(), length - 1);
    if (block[length - 1] != want) {
        std::snprintf(text, sizeof text,
                      "a data block checksum of 0x%02x where the bytes give 0x%02x",
                      block[length - 1], want);
        why = text;
        return -1;
    }
    return 1;
}

// Takes any code and never returns null, so the result can go straight into a message or serve as
// a map key.
const char* wire_function_name(int function) {
    switch (function) {
    case FN_RESET:
        return "RESET";
    case FN_CHANGE:
        return "CHANGE";
    case FN_READ:
        return "READ";
    case FN_WRITE:
        return "WRITE";
    case FN_WRITEHST:
        return "WRITEHST";
    case FN_COPY:
        return "COPY";
    case FN_FORMAT:
        return "FORMAT";
    default:
        return "INVALID";
    }
}

namespace {
struct ResultName {
    const char* word;
    const char* name;
    int code;
};
// Both lookups below read this table, so a new row is enough to make a code known by its word and
// its name in either direction.
constexpr ResultName result_names[] = {
    {"ok", "ERR_OK", RC_OK},
    {"read", "ERR_READ", RC_READ},
    {"write", "ERR_WRITE", RC_WRITE},
    {"select", "ERR_SELECT", RC_SELECT},
    {"writep", "ERR_WRITEP", RC_WRITEP},
};
} // namespace

const char* wire_result_name(int code) {
    for (const auto& r : result_names)
        if (r.code == code)
            return r.name;
    return "UNKNOWN";
}

// Words and names are tried first, in upper or lower case, then numbers.
int wire_result_code(const std::string& text) {
    for (const auto& r : result_names)
        if (strcasecmp(text.c_str(), r.word) == 0 || strcasecmp(text.c_str(), r.name) == 0)
            return r.code;
    char* end = nullptr;
    // Base 0 takes decimal, hex with 0x and octal with a leading 0, so "0x10" is 16 and "010" is
    // 8.
    const long value = std::strtol(text.c_str(), &end, 0);
    // The whole text must be a number that fits a byte: "12x" and "256" both give -1. The test for
    // empty text is needed because strtol would read it as 0.
    if (!text.empty() && end && *end == '\0' && value >= 0 && value <= 255)
        return static_cast<int>(value);
    return -1;
}

} // namespace px8sim
