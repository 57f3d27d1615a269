// EPSP message buffers, the table of codes, unit names and the two checksums.
#include "epsp.h"

#include <array>

// Turns codes and unit ids into printable names and computes the sums that go with message blocks.
// Names come from a linear search of this table or from a switch, so an unlisted number still
// yields printable text. Replies are built in the caller's link buffers, and nothing here sends
// them.
const EPSP epsplist[EPSPLIST_SIZE] = {
    {"RESET", FNC_RESET},     {"CHANGE", FNC_CHANGE},     {"READ", FNC_READ},
    {"WRITE", FNC_WRITE},     {"WRITEHST", FNC_WRITEHST}, {"COPY", FNC_COPY},
    {"FORMAT", FNC_FORMAT},   {"ERR_OK", ERR_OK},         {"ERR_READ", ERR_READ},
    {"ERR_WRITE", ERR_WRITE}, {"ERR_SELECT", ERR_SELECT}, {"ERR_WRITEP", ERR_WRITEP},
    {"UNKNOWN", ERR_UNKNOWN},
};

// The CRC-16/CCITT remainder of one byte, polynomial 0x1021, MSB first.
static constexpr std::uint16_t crc_of_byte(unsigned byte) {
    std::uint16_t crc = static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
        // The cast drops the bit shifted out: byte 1 reaches 0x8000 after seven shifts, and the
        // eighth leaves 0x1021.
        crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

static constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        table[i] = crc_of_byte(i);
    }
    return table;
}

// Built at compile time.
constexpr std::array<std::uint16_t, 256> crccctab = make_crc_table();
static_assert(crccctab[1] == 0x1021 && crccctab[2] == 0x2042 && crccctab[3] == 0x3063);

const char* epsp_name(int id) {
    for (const EPSP& row : epsplist) {
        if (row.action == id) {
            return row.name;
        }
    }
    return "INVALID";
}

const char* unitname(int id) {
    switch (id) {
    case FDD1:
        return "FDD1";
    case FDD2:
        return "FDD2";
    case PINE:
        return "PINE";
    case MAPLE:
        return "MAPLE";
    case 0:
        return "UNKNOWN";
    case -1:
        return "BAD_SYS";
    default:
        return "INVALID";
    }
}

UCHAR epsp_crc(const UCHAR* data, int length) {
    UCHAR sum = 0;
    for (int i = 0; i < length; ++i) {
        sum = static_cast<UCHAR>(sum + data[i]);
    }
    // Adding the result to the sum gives 0 modulo 256: bytes summing to 0x62 give 0x9E.
    return static_cast<UCHAR>(-sum);
}

std::uint16_t crc_buff(const UCHAR* data, int length) {
    std::uint16_t crc = 0;
    for (int i = 0; i < length; ++i) {
        // The 16-bit crc keeps the index within 0 to 255; the cast discards the byte already used
        // in it.
        crc = static_cast<std::uint16_t>((crc << 8) ^ crccctab[(crc >> 8) ^ data[i]]);
    }
    // Exchanges the two bytes, so 0x31C3 becomes 0xC331.
    return static_cast<std::uint16_t>((crc << 8) | (crc >> 8));
}

void reply_head(LinkBuffers& link, const EPSPMSG* pmsg, UCHAR siz) {
    link.outmsg.head.typ = SOH;
    link.outmsg.head.fmt = 0x01;
    // The ids are crossed in two steps, so pmsg must not be link.outmsg itself.
    link.outmsg.head.did = pmsg->head.sid;
    link.outmsg.head.sid = pmsg->head.did;
    link.outmsg.head.fnc = pmsg->head.fnc;
    link.outmsg.head.siz = siz;
    // Computed last because it covers the six fields set above.
    link.outmsg.head.crc = epsp_crc(reinterpret_cast<const UCHAR*>(&link.outmsg.head), 6);
}
