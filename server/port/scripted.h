// Test control of the scripted serial line (scripted.cpp).
//
// scripted.cpp realises all of port.h for the unit tests, with no device, no
// terminal and no real time:
//
//   sys_read    hands out the bytes a test queued, one arrival at a time. An
//               arrival larger than the count asked for is handed out over
//               several reads, so queue two arrivals for a block that comes
//               in two pieces. A queued silence, or a read with nothing
//               queued, returns 0 and counts as one empty read that waited
//               its whole time (500 ms of virtual time for sys_read, the
//               time asked for sys_read_within) without waiting. A queued
//               failure returns -1 and fills port_failure() as a failing
//               system call of the real line would.
//   sys_clock_ms  the virtual time.
//   sys_write   records every call's bytes and takes them all, unless a
//               queued write result says it takes fewer (a short write) or
//               a queued failure makes it return -1.
//   sys_sleep   adds the pause to the virtual clock and records it.
//   os2open ... os2close  record their calls and succeed (os2open sets
//               *pdev_hnd to a dummy handle 3), unless a test made one of
//               them fail with a failure record. os2open refuses a name that
//               is not a port name as the real lines do (a failure with no
//               call); os2close of dev_hnd sets it to -1.
//   console     sys_kbhit/sys_getch read a queue of keys; sys_console_open
//               and sys_console_restore count their calls; standard output
//               is a terminal unless a test says otherwise.
//   sys_stop_requested  returns a flag the test sets.
//
// Like the POSIX line, sys_read and sys_sleep return at once, without
// advancing the clock, while a key is waiting or the stop flag is set, or a
// wake (sys_wake) came while sys_wake_idle is on (bytes already queued are
// still handed out). sys_wake is meant for the loop's own thread here (a
// responder or the idle hook may call it).
//
// Two hooks let a test play the PX-8's side: the responder is called after
// every sys_write with the bytes the line took and may queue the answer; the
// idle hook is called whenever a read finds nothing queued, before it returns
// 0, and may queue more bytes (they are then handed out by that same read),
// queue a key, or set the stop flag so that the protocol loop ends.
//
// Every test should start with scripted::reset(), which clears all queues,
// records, counters, hooks and flags.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "port.h"

namespace scripted {

using Bytes = std::vector<std::uint8_t>;

// How a scripted operation fails: the system call, its code and text, and
// the line named in port_failure() (the file is scripted.cpp's).
struct Failure {
    const char* call = "read";
    unsigned code = 5;
    unsigned line = 1;
    const char* reason = "Input/output error";
    PortTrouble trouble = PORT_TROUBLE_OTHER;
};

// Clears everything below to its initial state.
void reset();

// --- Input -----------------------------------------------------------------

// Queues one arrival of bytes.
void queue_input(const Bytes& bytes);
// Queues `count` reads that bring nothing (each one empty half-second read).
void queue_silence(int count = 1);
// Queues one read that fails with -1, described by `how`.
void queue_read_failure(const Failure& how = {});
// Bytes and arrivals still queued.
std::size_t pending_input();

// --- Output ----------------------------------------------------------------

// Queues the count the next sys_write takes (clamped to 0 .. the length
// asked for); later writes take the queued counts in order, then all bytes.
void queue_write_result(std::int32_t taken);
// Every sys_write call's bytes as taken by the line, in order.
const std::vector<Bytes>& writes();
// Makes the next sys_write fail with -1, described by `how`.
void queue_write_failure(const Failure& how = {"write"});
// All bytes taken by the line, in one sequence.
Bytes written();

// --- Counters and the virtual clock ----------------------------------------

int read_calls();                           // sys_read calls
int empty_reads();                          // sys_read calls that returned 0
std::vector<std::int32_t> read_requests();  // the length asked for by each sys_read
std::vector<std::uint32_t> read_waits();    // the longest wait of each read, in ms
const std::vector<std::uint32_t>& sleeps(); // each sys_sleep's milliseconds
std::uint64_t now_ms(); // virtual time: the waits of the empty reads plus the sleeps

// --- Serial port operations ------------------------------------------------

// Names of the port operations called, in order, e.g. "os2open COM2",
// "os2getparm", "os2init", "os2setparm", "os2flush", "os2close".
const std::vector<std::string>& port_calls();
// Makes the named operation ("os2open", "os2getparm", "os2init",
// "os2setparm", "os2flush", "os2close") return -1 from now on, described by
// `how`.
void fail_port_op(const std::string& op, const Failure& how);
// The PORT snapshot last passed to os2setparm (its modem masks).
std::uint8_t last_modem_on();
std::uint8_t last_modem_off();
// The speed os2init was last given (0 before).
std::uint32_t bits_per_second();

// --- Console and stop flag -------------------------------------------------

void queue_key(int key);
std::size_t pending_keys();
void set_stop(bool stop);
// Whether sys_output_is_terminal says standard output is a terminal (yes
// after reset).
void set_output_terminal(bool terminal);
int console_opens();
int console_restores();

// --- Hooks -----------------------------------------------------------------

// Called after each sys_write with the bytes the line took.
void set_responder(std::function<void(const Bytes& sent)> responder);
// Called when a read finds nothing queued, before it returns 0.
void set_idle_hook(std::function<void()> hook);

} // namespace scripted
