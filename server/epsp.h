// EPSP blocks, codes and the trace log of the drive server.
//
// The PX-8 and the server exchange EPSP messages over one serial line. The
// PX-8 opens every exchange with EOT, names a unit in a selection block, and
// sends a command as a header block and a data block; the server answers as
// the selected floppy unit with a header block and a data block of its own.
//
// Blocks on the line (all fields single unsigned bytes, sent in this order):
//   selection  4 bytes         '1' (0x31), destination id, source id, ENQ
//   header     7 bytes         SOH, format, destination id, source id,
//                              function code, size, checksum
//   data       size + 4 bytes  STX, size + 1 data bytes, ETX, checksum
//   control    1 byte          the control byte
// A block's kind is its first byte: 0x31, SOH, STX, or the control byte. The
// checksum (epsp_crc) is the two's complement of the 8-bit sum of the bytes
// it covers: a header's first six bytes, or a data block's STX to ETX.
//
// The link buffers (LinkBuffers) belong to the session (session.h) and are
// handed to everything that reads or writes a block. Every byte received
// lands in inbuff first and every byte sent is assembled in outbuff; the link
// layer copies accepted blocks into inmsg and takes the blocks to send from
// outmsg. Nothing clears these buffers between exchanges.
//
// The trace log (writerr) renders text, control bytes and blocks as lines on
// standard error and, from debug level 3 on, in the log file fp_log as well.
// It is gated before any formatting: a call above dbglvl costs nothing.
//
// Index:
//   epsp_name  name of a function or result code ("INVALID" when unknown)
//   unitname   name of a unit id
//   epsp_crc   block checksum of a byte range
//   reply_head the header in the outgoing message that answers a request
//   crc_buff   CRC-16/XMODEM of a byte range, its two bytes exchanged
//   writerr    write one trace line of a given level and trace type
//   trace_wanted  whether a line of a given level would be written
//   vishex     render up to 20 bytes as "0x%02x " groups
#pragma once

#include <array>
#include <cstdint>

#include "globals.h"

typedef unsigned char UCHAR;
typedef unsigned int UINT;

// Control bytes.
constexpr UCHAR SOH = 0x01; // first byte of a header block
constexpr UCHAR STX = 0x02; // first byte of a data block
constexpr UCHAR ETX = 0x03; // ends the data bytes of a data block
constexpr UCHAR EOT = 0x04; // opens and closes an exchange
constexpr UCHAR ENQ = 0x05; // last byte of a selection block
constexpr UCHAR ACK = 0x06; // positive acknowledgement
constexpr UCHAR DLE = 0x10; // named by the trace; part of the loop's reset
constexpr UCHAR NAK = 0x15; // negative acknowledgement
constexpr UCHAR SEL = 0x31; // first byte of a selection block ('1')
constexpr UCHAR WAK = 0x3B; // named by the trace; part of the loop's reset

// Function codes of requests.
constexpr int FNC_RESET = 0x0D;
constexpr int FNC_CHANGE = 0x0E;
constexpr int FNC_READ = 0x77;
constexpr int FNC_WRITE = 0x78;
constexpr int FNC_WRITEHST = 0x79;
constexpr int FNC_COPY = 0x7A;
constexpr int FNC_FORMAT = 0x7C;

// Result codes of replies.
constexpr UCHAR ERR_OK = 0x00;
constexpr UCHAR ERR_READ = 0xFA;
constexpr UCHAR ERR_WRITE = 0xFB;
constexpr UCHAR ERR_SELECT = 0xFC;
constexpr UCHAR ERR_WRITEP = 0xFD;
constexpr UCHAR ERR_UNKNOWN = 0xFF;

// Unit ids.
constexpr int FDD1 = 0x31;
constexpr int FDD2 = 0x32;
constexpr int PINE = 0x22;
constexpr int MAPLE = 0x23;

// Trace types of writerr.
constexpr int TRC_TEXT = 0;      // text; data is the line, size its length
constexpr int TRC_CTRL_RECV = 1; // control byte received (data[0])
constexpr int TRC_CTRL_SENT = 2; // control byte sent (data[0])
constexpr int TRC_INIT_RECV = 3; // selection received (fields of inmsg.init)
constexpr int TRC_INIT_SENT = 4; // selection sent (fields of outmsg.init)
constexpr int TRC_HEAD_RECV = 5; // header received (inmsg.head, checksum recomputed)
constexpr int TRC_HEAD_SENT = 6; // header sent (outmsg.head)
constexpr int TRC_DATA_RECV = 7; // data block received (data, fnc of inmsg)
constexpr int TRC_DATA_SENT = 8; // data block sent (data, fnc of outmsg)

// Debug levels at which the server's traces and behaviours switch on.
constexpr int DBG_LOGFILE = 3;  // trace lines go to the log file as well
constexpr int DBG_BLOCKS = 6;   // the protocol loop traces every block
constexpr int DBG_DETAIL = 9;   // link-layer summaries, sector lines and CRCs
constexpr int DBG_NOFILES = 12; // image files are neither read nor written

// Sizes of the buffers.
constexpr int EPSP_BUFFSIZE = 1024; // inbuff and outbuff
constexpr int EPSP_DATSIZE = 258;   // 256 data bytes, ETX and the checksum
constexpr int HEAD_LEN = 7;         // header block on the line
constexpr int INIT_LEN = 4;         // selection block on the line

// Selection block.
struct epsp_ini {
    UCHAR typ; // 0x31
    UCHAR dst; // destination unit id
    UCHAR src; // source id
    UCHAR enq; // ENQ
};

// Header block; filler is never sent or received.
struct epsp_hdr {
    UCHAR typ; // SOH
    UCHAR fmt; // format
    UCHAR did; // destination id
    UCHAR sid; // source id
    UCHAR fnc; // function code
    UCHAR siz; // data bytes of the following data block, minus one
    UCHAR crc; // checksum of typ to siz
    UCHAR filler;
};

// Data block: STX, then siz + 1 data bytes, ETX at dat[siz + 1] and the
// checksum at dat[siz + 2].
struct epsp_dat {
    UCHAR typ; // STX
    UCHAR dat[EPSP_DATSIZE];
};

// One message, one part per block.
struct epsp_msg {
    struct epsp_ini init;
    struct epsp_hdr head;
    struct epsp_dat data;
};
typedef epsp_msg EPSPMSG;

// The link buffers of a session: one message each way and the raw bytes.
struct LinkBuffers {
    EPSPMSG inmsg;                // blocks of the message being received
    EPSPMSG outmsg;               // blocks of the message being sent
    UCHAR inbuff[EPSP_BUFFSIZE];  // raw receive buffer; [0] = first byte of the last receive
    UCHAR outbuff[EPSP_BUFFSIZE]; // raw send buffer; [0] = first byte of the last block sent
    bool line_failed;             // a read or write failed on the line itself (link.h)
};

// One row of the table of function and result codes.
struct Epsp {
    const char* name;
    int action;
};
typedef Epsp EPSP;

constexpr int EPSPLIST_SIZE = 13;
// RESET, CHANGE, READ, WRITE, WRITEHST, COPY, FORMAT, then ERR_OK, ERR_READ,
// ERR_WRITE, ERR_SELECT, ERR_WRITEP, UNKNOWN.
extern const EPSP epsplist[EPSPLIST_SIZE];

// CRC-16/CCITT remainders of the single bytes 0 to 255 (polynomial 0x1021,
// most significant bit first).
extern const std::array<std::uint16_t, 256> crccctab;

// The name of the first epsplist row whose action is id, else "INVALID".
const char* epsp_name(int id);

// "FDD1", "FDD2", "PINE", "MAPLE", "UNKNOWN" (0), "BAD_SYS" (-1), else "INVALID".
const char* unitname(int id);

// Block checksum of length bytes: (256 - 8-bit sum) mod 256; 0 for length 0.
UCHAR epsp_crc(const UCHAR* data, int length);

// Builds link.outmsg.head as the answer to the request header pmsg->head: format
// 1, the request's ids exchanged, its function code, size siz and checksum.
void reply_head(LinkBuffers& link, const EPSPMSG* pmsg, UCHAR siz);

// CRC-16/XMODEM of length bytes with its high and low bytes exchanged
// ("123456789" gives 0xC331). Used only in trace lines.
std::uint16_t crc_buff(const UCHAR* data, int length);

// Writes one trace line of trace type `type` when 0 < level <= dbglvl: to
// standard error and, from dbglvl 3 on, to fp_log (flushed at once). Text
// (type 0) is cut to 80 characters. The selection, header and data lines
// take their fields from the messages in `link` (empty ones when it is null).
// Returns nothing.
void writerr(int level, int type, const void* data, unsigned size,
             const LinkBuffers* link = nullptr);

// True when writerr would write a line of this level: callers that must
// compute or format something for a line ask first, so a trace that is off
// costs nothing.
inline bool trace_wanted(int level) {
    return dbglvl > 0 && level <= dbglvl;
}

// Room for the text of vishex: 20 groups of five characters and the NUL.
using HexText = std::array<char, 20 * 5 + 1>;

// Renders at most 20 bytes as "0x%02x " groups, a newline in place of the
// sixteenth blank, into `text`; returns its first character.
const char* vishex(const void* data, unsigned size, HexText& text);
