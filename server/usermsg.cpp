// Debug keys: canned blocks sent on the line from the console (see loop.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "epsp.h"
#include "loop.h"
#include "port.h"

namespace {

// One canned block: the key value that picks it and its bytes on the line.
struct Canned {
    int type;
    int length;
    UCHAR bytes[HEAD_LEN];
};

// Keys 1 and 2 together imitate FDD1's reply to a WRITEHST request; both
// blocks carry valid checksums.
constexpr Canned canned[] = {
    {1, 7, {SOH, 0x01, PINE, FDD1, FNC_WRITEHST, 0x00, 0x32}},
    {2, 4, {STX, ERR_OK, ETX, 0xFB}},
    {3, 1, {ETX}},
    {4, 1, {EOT}},
    {5, 1, {ENQ}},
    {6, 1, {ACK}},
    {'E' - '0', 1, {NAK}},
};

} // namespace

int usermsg(LinkBuffers& link, int type) {
    for (const Canned& c : canned) {
        if (c.type != type)
            continue;
        std::memcpy(link.outbuff, c.bytes, static_cast<std::size_t>(c.length));
        const std::int32_t written = sys_write(dev_hnd, link.outbuff, c.length);
        if (written < 0) {
            link.line_failed = true; // the loop ends its pass at it
            return 1;
        }
        if (written != c.length) {
            std::fprintf(stderr, "Cannot write to serial port.\n");
            std::exit(8);
        }
        writerr(DBG_DETAIL, TRC_DATA_SENT, link.outbuff, static_cast<unsigned>(c.length), &link);
        return 1;
    }
    return -1;
}
