// EPSP link layer: receive or send exactly one block (see link.h).
#include "link.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "port.h"
#include "repeats.h"

// Reads of one wait for a block's first byte: reads 1 to 11 follow one
// another at once, each empty one of reads 12 to 21 is followed by a pause,
// read 22 ends the attempt.
constexpr int QUICK_READS = 10;
constexpr int LAST_READ = 20;
// Pause after an empty slow read, per byte expected.
constexpr int PAUSE_MS_PER_BYTE = 20;

// A block that stops arriving: once its first byte is in, this long without a
// further byte ends it, and it goes to the caller short (a bad block, which
// the PX-8 is asked to send again). A character takes 0.26 ms at 38,400 bits
// per second and 2.1 ms at 4,800, and a USB adapter may hold received bytes
// back for up to 16 ms (the FTDI chips' latency timer) before it passes them
// on: far longer than that, the sender has stopped. And it is far shorter
// than the 1.5 s after which the PX-8 sends an unanswered block again, so the
// bytes of that second copy are never joined to the short first one.
constexpr std::uint32_t BLOCK_GAP_MS = 80;

// The drain: it takes what arrives until the line has been quiet for
// DRAIN_QUIET_MS, or DRAIN_LENGTH bytes have come, or DRAIN_LIMIT_MS have
// gone by, or DRAIN_READS reads were made.
constexpr int DRAIN_LENGTH = 640;
constexpr std::uint32_t DRAIN_QUIET_MS = 100;
constexpr std::uint64_t DRAIN_LIMIT_MS = 1500;
constexpr int DRAIN_READS = 15;

// The sector CRC of a data block sent covers one disk sector.
constexpr int SECTOR_BYTES = 128;

// The part of inmsg or outmsg that holds a block of this kind, and its size;
// null for the control kinds.
static UCHAR* message_part(EPSPMSG& msg, int type, std::size_t* room) {
    switch (type) {
    case SEL:
        *room = sizeof msg.init;
        return reinterpret_cast<UCHAR*>(&msg.init);
    case SOH:
        *room = HEAD_LEN;
        return reinterpret_cast<UCHAR*>(&msg.head);
    case STX:
        *room = sizeof msg.data;
        return reinterpret_cast<UCHAR*>(&msg.data);
    default:
        *room = 0;
        return nullptr;
    }
}

static bool is_control_kind(int type) {
    return type == ETX || type == EOT || type == ENQ || type == ACK || type == NAK;
}

// When the first byte of a receive for `type` starts another block that the
// caller takes in place of the awaited one, the length of that block; else 0.
//   EOT in a wait for a selection, header, data block or ACK: the PX-8 has
//     begun a new request; nothing after the EOT belongs to this receive.
//   A selection in any other wait: a new request whose EOT was lost.
//   A header in a wait for the data block, a data block (of the size the
//     header announced) in a wait for EOT: the PX-8 sent its block again
//     because the ACK for it was lost.
static int other_block_length(const LinkBuffers& link, int first, int type) {
    if (first == type)
        return 0;
    if (first == EOT)
        return type == SEL || type == SOH || type == STX || type == ACK ? 1 : 0;
    if (first == SEL)
        return INIT_LEN;
    if (first == SOH && type == STX)
        return HEAD_LEN;
    if (first == STX && type == EOT)
        return std::min(link.inmsg.head.siz + 4, EPSP_BUFFSIZE);
    return 0;
}

// Reads up to `want` bytes after the `actual` already in inbuff while each
// next byte comes within `gap_ms`, at most `reads_left` reads (-1: no limit).
// Returns the new count; counts the reads. A failed read notes the line
// failure and ends the reading.
static int read_on(LinkBuffers& link, int actual, int want, std::uint32_t gap_ms, int reads_left,
                   int* reads) {
    while (actual < want && reads_left != 0) {
        std::int32_t got = sys_read_within(dev_hnd, link.inbuff + actual, want - actual, gap_ms);
        if (got < 0) {
            link.line_failed = true;
            break;
        }
        ++*reads;
        if (reads_left > 0) {
            --reads_left;
        }
        if (got == 0) {
            break;
        }
        actual += std::min<int>(got, want - actual);
    }
    return actual;
}

// Traces the summary of a receive and classifies what arrived: `length`
// bytes of the awaited `type`, or, when `other` is not 0, a whole block of
// that many bytes of the kind its first byte names. `shown` is the read
// count of the summary (at most 20). `say` is opt_v, or false for a receive
// whose outcome is no line problem of its own.
static int classify(LinkBuffers& link, int type, int length, int actual, int other, int shown,
                    bool say = opt_v) {
    shown = std::min(shown, LAST_READ);
    if (dbglvl >= DBG_DETAIL) {
        std::array<char, 80> rbuff;
        int n = std::snprintf(rbuff.data(), rbuff.size(),
                              "Rec'd %d of %d, retries %d, first byte 0x%02x.\n", actual, length,
                              shown, link.inbuff[0]);
        writerr(DBG_DETAIL, TRC_TEXT, rbuff.data(), static_cast<unsigned>(n));
    }
    if (actual == length && type == ACK && link.inbuff[0] == NAK) {
        type = NAK;
    }
    int kind = -1;
    int size = 0;
    if (actual == length && link.inbuff[0] == type &&
        (type != SEL || link.inbuff[INIT_LEN - 1] == ENQ)) {
        // A selection ends in ENQ: with any other fourth byte, a byte was
        // lost or added in it, and its unit byte cannot be trusted.
        kind = type;
        size = length;
    } else if (other > 0 && actual == other &&
               (link.inbuff[0] != SEL || link.inbuff[INIT_LEN - 1] == ENQ)) {
        // A selection in place of another block must end in ENQ, as every
        // selection does: a stray 0x31 with three bytes after it is none.
        kind = link.inbuff[0];
        size = other;
    }
    if (kind >= 0) {
        std::size_t room = 0;
        if (UCHAR* part = message_part(link.inmsg, kind, &room)) {
            // A drain (640 bytes) may start with STX: never copy past the part.
            std::memcpy(part, link.inbuff, std::min<std::size_t>(room, std::size_t(size)));
        }
        if (kind == type) {
            return kind;
        }
    }
    if (link.inbuff[0] == ENQ) {
        if (say) {
            repeat_line(stdout, "Got EPSP message ENQ out of sequence.\n");
        }
        return ENQ;
    }
    if (actual == 0) {
        if (say) {
            repeat_line(stdout, "Got no EPSP message.\n");
        }
        return 0;
    }
    if (say) {
        repeat_printf(stdout, "Got EPSP message 0x%02x length %d, not 0x%02x length %d.\n",
                      link.inbuff[0], actual, type, length);
    }
    return kind >= 0 ? kind : -1;
}

// The receive of epsp_recv and epsp_recv_within: the first byte through at
// most `first_reads` reads, then the rest of the block under the gap rule.
static int receive(LinkBuffers& link, int type, int length, int first_reads) {
    link.inbuff[0] = 0;
    if (link.line_failed)
        return LINK_FAILED;
    if (length <= 0 || length > EPSP_BUFFSIZE) {
        return -1;
    }
    // The first byte alone, since it decides how many bytes belong to the
    // block; a one-byte block is all first byte.
    int reads = 0;
    int actual = 0;
    while (reads < first_reads) {
        std::int32_t got = sys_read(dev_hnd, link.inbuff, 1);
        if (got < 0) {
            link.line_failed = true;
            return LINK_FAILED;
        }
        ++reads;
        if (got > 0) {
            actual = 1;
            break;
        }
        if (reads > QUICK_READS + 1 && reads <= LAST_READ + 1) {
            sys_sleep(static_cast<std::uint32_t>(length) * PAUSE_MS_PER_BYTE);
        }
    }
    if (actual == 0) {
        return classify(link, type, length, 0, 0, reads - 1);
    }
    const int other = other_block_length(link, link.inbuff[0], type);
    actual = read_on(link, actual, other > 0 ? other : length, BLOCK_GAP_MS, -1, &reads);
    if (link.line_failed)
        return LINK_FAILED;
    return classify(link, type, length, actual, other, reads - 1);
}

int epsp_recv(LinkBuffers& link, int type, int length) {
    return receive(link, type, length, LAST_READ + 2);
}

int epsp_recv_within(LinkBuffers& link, int type, int length, int reads) {
    return receive(link, type, length, std::clamp(reads, 1, LAST_READ + 2));
}

int epsp_drain(LinkBuffers& link) {
    link.inbuff[0] = 0;
    if (link.line_failed)
        return LINK_FAILED;
    const std::uint64_t start = sys_clock_ms();
    int reads = 0;
    int actual = 0;
    while (actual < DRAIN_LENGTH && reads < DRAIN_READS &&
           sys_clock_ms() - start < DRAIN_LIMIT_MS) {
        const int before = actual;
        actual = read_on(link, actual, DRAIN_LENGTH, DRAIN_QUIET_MS, 1, &reads);
        if (actual == before) {
            break; // quiet
        }
    }
    if (link.line_failed)
        return LINK_FAILED;
    // The drain clears up after a line problem that the caller reports; what
    // it took is no problem of its own.
    return classify(link, STX, DRAIN_LENGTH, actual, 0, reads - 1, false);
}

// The size field that a request of function `fnc` carries (its data bytes
// less one), or -1 for a function of no fixed size.
static int request_size(int fnc) {
    switch (fnc) {
    case FNC_READ:
        return 2; // drive code, track, sector
    case FNC_WRITE:
        return 3 + SECTOR_BYTES; // drive code, track, sector, write type, record
    case FNC_RESET:
    case FNC_CHANGE:
    case FNC_WRITEHST:
    case FNC_COPY:
    case FNC_FORMAT:
        return 0; // drive code
    default:
        return -1;
    }
}

// Whether a byte follows the block just received within the gap that ends a
// block (it is then drained with what comes after it).
static bool block_followed(LinkBuffers& link) {
    UCHAR next = 0;
    const std::int32_t got = sys_read_within(dev_hnd, &next, 1, BLOCK_GAP_MS);
    if (got < 0) {
        // The line failed: the block is not taken, and the pass ends at the
        // failure (loop.h).
        link.line_failed = true;
        return true;
    }
    if (got == 0) {
        return false;
    }
    (void)epsp_drain(link);
    return true;
}

int epsp_check_block(LinkBuffers& link, int type) {
    const auto* bytes = reinterpret_cast<const UCHAR*>(
        type == SOH ? static_cast<void*>(&link.inmsg.head) : static_cast<void*>(&link.inmsg.data));
    const int siz = link.inmsg.head.siz;
    const int covered = type == SOH ? HEAD_LEN - 1 : siz + 3;
    const bool sum_ok = epsp_crc(bytes, covered) == bytes[covered];
    // One byte inserted at position p of a block pushes its last byte off
    // and shifts the bytes from p on: a data block then holds its ETX last,
    // in the checksum's place, and a header a size that is not its
    // function's. Only such blocks need the line to show that nothing
    // followed.
    bool framed = true;
    bool doubt = false;
    if (type == STX) {
        framed = link.inmsg.data.dat[siz + 1] == ETX;
        doubt = link.inmsg.data.dat[siz + 2] == ETX;
    } else {
        // Shifted by a byte before its size field, a header carries its
        // function code there, and in its function field a byte that is no
        // function (format, a unit id, the checksum).
        const int usual = request_size(link.inmsg.head.fnc);
        doubt = usual >= 0 ? usual != siz : request_size(siz) >= 0;
    }
    if (sum_ok && framed && !doubt) {
        return BLOCK_TAKEN;
    }
    if (!sum_ok && framed && !doubt) {
        return BLOCK_CHECKSUM;
    }
    if (sum_ok && framed && !block_followed(link)) {
        return BLOCK_TAKEN;
    }
    if (!sum_ok || !framed) {
        (void)epsp_drain(link);
    }
    return BLOCK_DRAINED;
}

// Traces the CRC of the 128 bytes that follow STX at `block`.
static void trace_sector_crc(const UCHAR* block) {
    std::array<char, 80> ebuff;
    int n = std::snprintf(ebuff.data(), ebuff.size(), "Send: disk sector has crc 0x%04x.\n",
                          crc_buff(block + 1, SECTOR_BYTES));
    writerr(DBG_DETAIL, TRC_TEXT, ebuff.data(), static_cast<unsigned>(n));
}

int epsp_send(LinkBuffers& link, int type, int length) {
    if (link.line_failed)
        return LINK_FAILED;
    if (length <= 0 || length > EPSP_BUFFSIZE) {
        return -1;
    }
    std::size_t room = 0;
    if (const UCHAR* part = message_part(link.outmsg, type, &room)) {
        if (std::size_t(length) > room) {
            return -1;
        }
        std::memcpy(link.outbuff, part, std::size_t(length));
    } else if (is_control_kind(type)) {
        link.outbuff[0] = static_cast<UCHAR>(type);
    } else {
        return -1;
    }
    const bool data_block = type == STX && dbglvl >= DBG_DETAIL;
    if (data_block) {
        trace_sector_crc(reinterpret_cast<const UCHAR*>(&link.outmsg.data));
    }
    std::int32_t written = sys_write(dev_hnd, link.outbuff, length);
    if (written < 0) {
        link.line_failed = true;
        return LINK_FAILED;
    }
    if (data_block) {
        trace_sector_crc(link.outbuff);
    }
    return written == length ? 1 : -1;
}

void link_recover(LinkBuffers& link) {
    link.line_failed = false;
}
