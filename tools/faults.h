// Faults that px8sim can put on the line, one at a time, at a named point of
// an exchange.
//
// How it works: a fault is written KIND[:ARG][@POINT][#TRACK] and is used
// once, the first time the exchange reaches its point (and, for the track
// messages of COPY and FORMAT, the named track). Most points are places
// where the PX-8 sends something, and the fault spoils what leaves it:
//   eot       the EOT that opens a request      sel   the selection block
//   hdr       the request's header block        data  the request's data block
//   close     the EOT that closes the request
//   ack-hdr   the ACK for the server's result header (or track message header)
//   ack-data  the ACK for the server's result data block
//   end       the EOT that answers the server's EOT
//   lead      the EOT before a track message (tracks 1 to 39)
// The others are places where the server sends something, and the fault
// spoils what reaches the PX-8 (px8sim takes the bytes as they came and
// spoils them before it looks at them):
//   sel-ack   the server's ACK of the selection
//   hdr-ack   the server's ACK of the request header
//   data-ack  the server's ACK of the request data block
//   res-hdr   the server's result header (or track message header)
//   res-data  the server's result data block (or track message data block)
//   res-eot   the server's EOT after its result
// The kinds:
//   sum       bad checksum (hdr, data): the server must answer NAK
//   nak       NAK in place of an ACK (ack-hdr, ack-data): the server must send
//             the block again (for a track message it must not, and waits)
//   garbage:N N junk bytes (default 3) just before the block
//   drop:I    byte I of the block lost (default: its middle byte)
//   extra:I   one junk byte more, just before byte I (default: the middle)
//   keep:I    one byte more just before byte I, chosen so that the block's
//             checksum still adds up over the bytes its length takes (a copy
//             of its checksum byte; hdr, data; default: the middle)
//   flip:I    one bit of byte I turned over (default: the middle byte)
//   lose      the whole block lost
//   silence:M M milliseconds (default 1000) of silence before the block (only
//             where the PX-8 sends)
//
// Index:
//   fault_parse     text to a Fault; 1, or -1 with the reason
//   fault_text      a Fault back to its text
//   fault_random    a random fault that fits a READ or WRITE request
//   fault_junk      the junk bytes of a garbage fault
//   fault_spoil     spoil a block's bytes as a fault says
//   fault_on_receive  whether a point is where the server sends
//   fault_kind_names / fault_point_names  the grammar's words, in its order
//
// The tables of kinds and points in faults.cpp are the grammar; the help
// text, the manual page and the parser's messages are checked against them
// (tests/px8sim).
#pragma once

#include <random>
#include <string>
#include <vector>

#include "wire.h"

namespace px8sim {

enum class FaultKind { sum, nak, garbage, drop, silence, extra, flip, lose, keep };
enum class FaultPoint {
    eot,
    sel,
    hdr,
    data,
    close,
    ack_hdr,
    ack_data,
    end,
    lead,
    sel_ack,
    hdr_ack,
    data_ack,
    res_hdr,
    res_data,
    res_eot
};

// True for the points where the server sends and the fault spoils what the
// PX-8 receives.
bool fault_on_receive(FaultPoint point);

// The names of the kinds and of the points, as faults are written.
std::vector<std::string> fault_kind_names();
std::vector<std::string> fault_point_names();

struct Fault {
    FaultKind kind = FaultKind::sum;
    FaultPoint point = FaultPoint::hdr;
    int arg = -1;   // garbage: count; drop, extra, flip: index; silence: ms; -1 = default
    int track = -1; // track message it applies to, -1 for the request's own blocks
};

[[nodiscard]] int fault_parse(const std::string& text, Fault& fault, std::string& why);
std::string fault_text(const Fault& fault);
// silence_ms bounds the silence of a random fault (the soak keeps it short).
Fault fault_random(std::mt19937& rng, std::uint8_t function, int silence_ms);
Bytes fault_junk(int count, std::mt19937& rng);
// Applies a fault of kind garbage, drop, extra, keep, flip or lose to a block's
// bytes (the other kinds leave them alone).
void fault_spoil(const Fault& fault, Bytes& bytes, std::mt19937& rng);

} // namespace px8sim
