// The PX-8's side of one EPSP floppy request.
//
// How it works: px8_exchange plays one request from the opening EOT to the
// closing EOT as the PX-8 does it:
//   EOT; selection block, answered by ACK (or by nothing for a unit the
//   server does not serve); request header and data block, each answered by
//   ACK or, when the server found it damaged, by NAK; EOT. Then the server's
//   result: its header and data block, each acknowledged, its EOT, and the
//   PX-8's EOT. COPY and FORMAT answer with one such message per track, 40 in
//   all (track 0 first; before each later track the PX-8 sends one more EOT);
//   when they cannot start, with one result message.
// Every received block is checked: header and data checksums, the header's
// format, ids, function and size, ETX, and the order of the track messages.
// A damaged block from the server is answered with NAK and awaited again.
//
// Retry rules. The firmware rule is the PX-8's own:
//   a block answered by NAK, or not at all within the answer time (1.5 s),
//   is sent again, up to `resends` (3) times; the result header is awaited
//   up to `result_s` (15 s), every later block of the result up to the
//   answer time; a damaged block from the server is answered with NAK and
//   awaited again (up to `resends` times), and bytes that cannot start the
//   awaited block are passed over. When that does not bring the request
//   through, the operation fails (the PX-8 shows a BDOS error); the next one
//   starts from EOT after a short pause (`pause_s`). The line is never
//   filled to make the server fall silent.
// The flush rule is px8sim's older one, kept for comparison: `resends` (2)
//   resends after NAK or no answer within the answer time (1 s), then the
//   request starts again from EOT, up to `restarts` (2) times, each time
//   after px8sim has filled the line with NUL bytes, which the server
//   swallows while it recovers (drain, NAK, reset), until it has taken 1024
//   of them in silence and so waits idle for EOT.
//
// Faults (faults.h) armed on the request are put on the line when the
// exchange reaches their point, or, at the points where the server sends,
// spoil what px8sim receives there; each is used once. px8sim also checks that
// the server reacts to its fault as it must: NAK for a bad checksum, the same
// block again after a NAK (and nothing again for a track message).
//
// Index:
//   px8_exchange   carry out one request; 1 when a complete, well-formed
//                  answer came (or the selection went unanswered as
//                  expected), -1 when not (out.failure says why)
//   px8_flush_line fill the line until the server is idle; 1 or -1
//   px8_use_rule   the settings of a retry rule, its defaults filled in
#pragma once

#include <random>
#include <string>
#include <vector>

#include "faults.h"
#include "line.h"
#include "wire.h"

namespace px8sim {

enum class Px8Rule { firmware, flush };

struct Px8Settings {
    Px8Rule rule = Px8Rule::firmware;
    double answer_s = 1.5;  // longest wait for the first byte of an answer
    double result_s = 15.0; // firmware: longest wait for a result header
    int resends = 3;        // resends of one block (firmware: and NAKs of one)
    int restarts = 0;       // flush: restarts from EOT before the request fails
    double pause_s = 0.1;   // firmware: pause after a failed operation
    std::uint8_t source = WIRE_PX8;
    FILE* narrate = nullptr; // step-by-step account, or null
};

// Settings for a rule with its defaults: firmware 1.5 s answer time, 15 s
// for a result header, 3 resends, 0.1 s pause after a failed operation;
// flush 1 s, 2 resends, 2 restarts.
Px8Settings px8_use_rule(Px8Rule rule);

struct Px8Counters {
    long requests = 0;
    long failed = 0; // firmware: operations that failed (a BDOS error)
    long resends = 0;
    long restarts = 0;
    long flushes = 0;
    long naks_sent = 0; // in answer to damaged blocks from the server
    long faults = 0;    // faults put on the line
};

struct Px8 {
    Line* line = nullptr;
    Px8Settings settings;
    Px8Counters counters;
    std::mt19937 rng{1};
};

struct Request {
    std::uint8_t function = FN_READ;
    std::uint8_t unit = WIRE_FDD1; // selection and header destination
    std::uint8_t drive = 1;        // drive code, request byte 0
    std::uint8_t track = 0;
    std::uint8_t sector = 1;
    std::uint8_t write_type = 0;    // request byte 3 of a WRITE
    Record data{};                  // the record a WRITE carries
    bool expect_unanswered = false; // the selection must go unanswered
    std::vector<Fault> faults;
};

struct Answer {
    bool selected = false;               // the selection was acknowledged
    int messages = 0;                    // result messages received
    int code = -1;                       // result code of the (last) message
    int hi = -1, lo = -1;                // HI_TRK and LO_TRK of COPY and FORMAT
    Record data{};                       // the record of a READ
    std::vector<int> track_codes;        // COPY, FORMAT: code of track 0, 1, ...
    bool final_result = false;           // COPY, FORMAT: a closing result came
    std::vector<std::string> violations; // what the server did against the protocol
    std::string failure;                 // why no complete answer came
    double seconds = 0;
    int faults_used = 0;
    double fault_at = -1;    // line_now() when the first fault was used
    double answered_at = -1; // line_now() when the last result block was taken
};

[[nodiscard]] int px8_exchange(Px8& px8, const Request& request, Answer& answer);
[[nodiscard]] int px8_flush_line(Px8& px8, std::string& why);

// The request bytes and the result size for a function.
Bytes px8_request_bytes(const Request& request);
int px8_result_size(std::uint8_t function);

} // namespace px8sim
