// The trace log: one line per call, on standard error and in the log file.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "epsp.h"
#include "repeats.h"

// Longest text line of trace type 0.
constexpr unsigned TEXT_MAX = 80;
// Data blocks shorter than this are shown field by field or byte by byte.
constexpr unsigned SHORT_BLOCK = 16;
// vishex renders at most this many bytes.
constexpr unsigned HEX_MAX = 20;
static_assert(std::tuple_size_v<HexText> == HEX_MAX * 5 + 1);

const char* vishex(const void* data, unsigned size, HexText& text) {
    const auto* bytes = static_cast<const UCHAR*>(data);
    unsigned n = std::min(size, HEX_MAX);
    char* p = text.data();
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(p, 6, "0x%02x%c", bytes[i], (i + 1) % 16 == 0 ? '\n' : ' ');
        p += 5;
    }
    *p = '\0';
    return text.data();
}

// Name of a control byte, with its newline.
static const char* control_name(UCHAR byte, char (&other)[8]) {
    // Known codes return literals, any other byte is written into the caller's array, so the
    // result must not outlive that array.
    switch (byte) {
    case ETX:
        return "ETX\n";
    case EOT:
        return "EOT\n";
    case ENQ:
        return "ENQ\n";
    case ACK:
        return "ACK\n";
    case DLE:
        return "DLE\n";
    case NAK:
        return "NAK\n";
    case WAK:
        return "WAK\n";
    default:
        std::snprintf(other, sizeof other, "0x%02x\n", byte);
        return other;
    }
}

// Appends the rendering of a data block (types 7 and 8) to line, whose room
// is `room` characters. `fnc` is the reference message's function code, `sum`
// the computed checksum shown after a received block's own.
static void render_data(char* line, std::size_t room, bool received, int fnc, UCHAR sum,
                        const UCHAR* bytes, unsigned size) {
    if (size < SHORT_BLOCK && size > 0 && bytes[0] == STX) {
        // Fields beyond the block's end show as 0 rather than stale memory.
        UCHAR b[6] = {};
        std::memcpy(b, bytes, std::min<unsigned>(size, sizeof b));
        switch (fnc) {
        case FNC_RESET:
        case FNC_WRITE:
            std::snprintf(line, room, "TYP %02x RC %02x ETX %02x CRC %02x", b[0], b[1], b[2], b[3]);
            break;
        case FNC_CHANGE:
        case FNC_WRITEHST:
            if (received) {
                std::snprintf(line, room, "TYP %02x DRV %02x ETX %02X CRC %02x/%02x", b[0], b[1],
                              b[2], b[3], sum);
            } else {
                std::snprintf(line, room, "TYP %02x RC %02x ETX %02x CRC %02x", b[0], b[1], b[2],
                              b[3]);
            }
            break;
        case FNC_READ:
            std::snprintf(line, room, "TYP %02x DRV %02x TRK %02x SEC %02x ETX %02x CRC %02x/%02x",
                          b[0], b[1], b[2], b[3], b[4], b[5], sum);
            break;
        case FNC_COPY:
        case FNC_FORMAT:
            if (received) {
                std::snprintf(line, room, "TYP %02x DRV %02x ETX %02X CRC %02x/%02x", b[0], b[1],
                              b[2], b[3], sum);
            } else {
                std::snprintf(line, room,
                              "TYP %02x HI_TRK %02x LO_TRK %02x RC %02x ETX %02X CRC %02x", b[0],
                              b[1], b[2], b[3], b[4], b[5]);
            }
            break;
        default:
            line[0] = '\0';
            break;
        }
    } else if (size < SHORT_BLOCK) {
        HexText hex;
        std::snprintf(line, room, "%s", vishex(bytes, size, hex));
    } else {
        HexText hex;
        std::snprintf(line, room, "TYP 0x%02x\nData: %s", bytes[0], vishex(bytes + 1, 8, hex));
    }
    std::size_t used = std::strlen(line);
    std::snprintf(line + used, room - used, "\n");
}

// "Recv: " or "Send: " for a block of `type`, nothing for a text.
static const char* prefix_of(int type) {
    switch (type) {
    case TRC_CTRL_RECV:
    case TRC_INIT_RECV:
    case TRC_HEAD_RECV:
    case TRC_DATA_RECV:
        return "Recv: ";
    case TRC_CTRL_SENT:
    case TRC_INIT_SENT:
    case TRC_HEAD_SENT:
    case TRC_DATA_SENT:
        return "Send: ";
    default:
        return "";
    }
}

void writerr(int level, int type, const void* data, unsigned size, const LinkBuffers* buffers) {
    if (!trace_wanted(level)) {
        return;
    }
    // Without buffers, a block line shows the fields of empty blocks.
    static const LinkBuffers none{};
    const LinkBuffers& link = buffers != nullptr ? *buffers : none;
    const auto* bytes = static_cast<const UCHAR*>(data);
    std::array<char, 320> wbuff;
    char* line = wbuff.data();
    const std::size_t room = wbuff.size();
    const char* prefix = prefix_of(type);
    std::size_t used = std::strlen(prefix);
    std::memcpy(line, prefix, used + 1);
    char* rest = line + used;
    const std::size_t left = room - used;

    switch (type) {
    case TRC_TEXT: {
        unsigned n = bytes != nullptr ? std::min(size, TEXT_MAX) : 0;
        if (n > 0) {
            std::memcpy(line, bytes, n);
        }
        line[n] = '\0';
        break;
    }
    case TRC_CTRL_RECV:
    case TRC_CTRL_SENT: {
        char other[8];
        std::snprintf(rest, left, "%s", control_name(size > 0 ? bytes[0] : 0, other));
        break;
    }
    case TRC_INIT_RECV:
    case TRC_INIT_SENT: {
        const epsp_ini& m = type == TRC_INIT_RECV ? link.inmsg.init : link.outmsg.init;
        std::snprintf(rest, left, "TYP %02x DST %02x SRC %02x ENQ %02x\n", m.typ, m.dst, m.src,
                      m.enq);
        break;
    }
    case TRC_HEAD_RECV: {
        const epsp_hdr& h = link.inmsg.head;
        std::snprintf(rest, left,
                      "TYP %02x FMT %02x DID %02x SID %02x FNC %02x SIZ %02x CRC %02x/%02x\n",
                      h.typ, h.fmt, h.did, h.sid, h.fnc, h.siz, h.crc,
                      epsp_crc(reinterpret_cast<const UCHAR*>(&h), 6));
        break;
    }
    case TRC_HEAD_SENT: {
        const epsp_hdr& h = link.outmsg.head;
        std::snprintf(rest, left,
                      "TYP %02x FMT %02x DID %02x SID %02x FNC %02x SIZ %02x CRC %02x\n", h.typ,
                      h.fmt, h.did, h.sid, h.fnc, h.siz, h.crc);
        break;
    }
    case TRC_DATA_RECV: {
        UCHAR sum =
            epsp_crc(reinterpret_cast<const UCHAR*>(&link.inmsg.data), link.inmsg.head.siz + 3);
        render_data(rest, left, true, link.inmsg.head.fnc, sum, bytes, size);
        break;
    }
    case TRC_DATA_SENT:
        render_data(rest, left, false, link.outmsg.head.fnc, 0, bytes, size);
        break;
    default:
        std::snprintf(line, room, "Cannot log data type %x.\n", static_cast<unsigned>(type));
        break;
    }

    repeat_line(stderr, line); // the log file is flushed line by line
    if (dbglvl >= DBG_LOGFILE && fp_log != nullptr) {
        repeat_line(fp_log, line);
    }
}
