// EPSP link layer: receive or send exactly one block (see link.h).
#include "link.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "port.h"

// Reads of one receive: reads 1 to 11 follow one another at once, each of
// reads 12 to 21 is followed by a pause, read 22 ends the attempt.
constexpr int QUICK_READS = 10;
constexpr int LAST_READ = 20;
// Pause after a slow read, per byte expected.
constexpr int PAUSE_MS_PER_BYTE = 20;
// The sector CRC of a data block sent covers one disk sector.
constexpr int SECTOR_BYTES = 128;

static std::array<char, 80> rbuff;
static std::array<char, 80> ebuff;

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

int epsp_recv(int type, int length) {
    inbuff[0] = 0;
    if (length <= 0 || length > EPSP_BUFFSIZE) {
        return -1;
    }
    int actual = 0;
    int retries = 0;
    while (actual < length) {
        std::int32_t got = sys_read(0, inbuff + actual, length - actual);
        if (got < 0) {
            return -1;
        }
        actual += std::min<int>(got, length - actual);
        if (retries > LAST_READ) {
            break;
        }
        if (retries > QUICK_READS) {
            sys_sleep(static_cast<std::uint32_t>(length) * PAUSE_MS_PER_BYTE);
        }
        ++retries;
    }
    // retries - 1: the reads made, less one, for a block that came complete;
    // 20 for an attempt that ran out at the last read.
    if (dbglvl >= DBG_DETAIL) {
        int n = std::snprintf(rbuff.data(), rbuff.size(),
                              "Rec'd %d of %d, retries %d, first byte 0x%02x.\n", actual, length,
                              retries - 1, inbuff[0]);
        writerr(DBG_DETAIL, TRC_TEXT, rbuff.data(), static_cast<unsigned>(n));
    }

    if (actual == length && type == ACK && inbuff[0] == NAK) {
        type = NAK;
    }
    if (actual == length && inbuff[0] == type) {
        std::size_t room = 0;
        if (UCHAR* part = message_part(inmsg, type, &room)) {
            // A drain (640 bytes) may start with STX: never copy past the part.
            std::memcpy(part, inbuff, std::min<std::size_t>(room, std::size_t(length)));
        }
        return type;
    }
    if (inbuff[0] == ENQ) {
        if (opt_v) {
            std::printf("Got EPSP message ENQ out of sequence.\n");
        }
        return ENQ;
    }
    if (actual == 0) {
        if (opt_v) {
            std::printf("Got no EPSP message.\n");
        }
        return 0;
    }
    if (opt_v) {
        std::printf("Got EPSP message 0x%02x length %d, not 0x%02x length %d.\n", inbuff[0], actual,
                    type, length);
    }
    return -1;
}

// Traces the CRC of the 128 bytes that follow STX at `block`.
static void trace_sector_crc(const UCHAR* block) {
    int n = std::snprintf(ebuff.data(), ebuff.size(), "Send: disk sector has crc 0x%04x.\n",
                          crc_buff(block + 1, SECTOR_BYTES));
    writerr(DBG_DETAIL, TRC_TEXT, ebuff.data(), static_cast<unsigned>(n));
}

int epsp_send(int type, int length) {
    if (length <= 0 || length > EPSP_BUFFSIZE) {
        return -1;
    }
    std::size_t room = 0;
    if (const UCHAR* part = message_part(outmsg, type, &room)) {
        if (std::size_t(length) > room) {
            return -1;
        }
        std::memcpy(outbuff, part, std::size_t(length));
    } else if (is_control_kind(type)) {
        outbuff[0] = static_cast<UCHAR>(type);
    } else {
        return -1;
    }
    const bool data_block = type == STX && dbglvl >= DBG_DETAIL;
    if (data_block) {
        trace_sector_crc(reinterpret_cast<const UCHAR*>(&outmsg.data));
    }
    std::int32_t written = sys_write(0, outbuff, length);
    if (data_block) {
        trace_sector_crc(outbuff);
    }
    return written == length ? 1 : -1;
}
