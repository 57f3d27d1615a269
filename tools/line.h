// The paced line between px8sim and the server.
//
// How it works: px8sim owns one file descriptor that reaches the server (the
// master side of a pseudo-terminal, or a serial device). Without a rate the
// line is as fast as the descriptor. With a rate of R bytes per second and a
// chunk size C it behaves like real hardware in both directions: px8sim's
// bytes leave in chunks of C, one chunk every C/R seconds (C = 1 is a UART
// sending byte by byte, C = 64 a USB adapter sending packets), and the
// server's bytes are handed to px8sim no faster than that line would deliver
// them, chunk by chunk, however fast the descriptor brings them in.
//
// With a latency (line_set_latency) a USB adapter's latency timer sits at
// the server's end (latency.h): px8sim's bytes reach the descriptor only
// when the adapter's packet leaves, while px8sim waits, receives or sends.
//
// Every byte can be traced with its time to a stream ("> " sent, at the time
// the descriptor gets it; "< " taken).
//
// Index:
//   line_open          wrap a descriptor (and, for a pseudo-terminal, the
//                      slave side, to see what the server has not read yet)
//   line_set_latency   put a USB adapter's latency timer in front of the server
//   line_send          send bytes at the line's pace (or as one burst); 1 sent,
//                      -1 failed
//   line_get           take one byte by a deadline; 1 byte, 0 none, -1 closed
//   line_discard       drop every byte that has arrived; count dropped
//   line_unget         put bytes back in front of what has arrived, to be
//                      taken at once (px8sim spoils a block it received)
//   line_unread        bytes sent that the server has not taken in yet
//   line_now           monotonic clock in seconds
//   line_sleep_until   pause until a time on that clock
//   line_pause_until   the same while the line goes on passing bytes on
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>

#include "latency.h"
#include "wire.h"

namespace px8sim {

struct Line {
    int fd = -1;      // descriptor to the server
    int peer_fd = -1; // slave side of a pseudo-terminal, or -1
    double rate = 0;  // bytes per second; 0 = unpaced
    int chunk = 1;    // bytes per chunk when paced
    FILE* trace = nullptr;
    double start = 0;     // clock at line_open, for trace times
    double next_send = 0; // earliest time of the next outgoing chunk
    double next_take = 0; // earliest delivery time of the next incoming chunk
    int take_in_chunk = 0;
    struct Arrival {
        std::uint8_t byte;
        double at;
    };
    std::deque<Arrival> inbound; // read from fd, not yet delivered
    long sent = 0;               // bytes sent in all
    long taken = 0;              // bytes delivered in all
    bool closed = false;         // the descriptor reported end of file or an error
    Adapter adapter;             // the latency timer in front of the server, if on
};

void line_open(Line& line, int fd, int peer_fd, double rate, int chunk, FILE* trace);
// Holds px8sim's bytes as an adapter with a latency timer of `ms` would (0:
// they go at once).
void line_set_latency(Line& line, double ms);
// A burst leaves as one chunk, however small the line's chunks are (still
// at the line's rate): the line flush uses it, so that the server's drain
// takes the filler in few reads.
[[nodiscard]] int line_send(Line& line, const Bytes& bytes, bool burst = false);
[[nodiscard]] int line_get(Line& line, std::uint8_t& byte, double deadline);
int line_discard(Line& line);
void line_unget(Line& line, const Bytes& bytes);
long line_unread(const Line& line);
double line_now();
void line_sleep_until(double when);
// Pauses until `when`, passing on the adapter's packets as they leave.
void line_pause_until(Line& line, double when);

} // namespace px8sim
