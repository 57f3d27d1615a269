// The session: what the protocol loop works on while it serves, in one
// record that main owns and hands to the loop.
//
// It holds the drive table the loop serves, the link buffers every block
// passes through (epsp.h; the loop hands them to the link layer, the command
// handler, the whole-disk operations, the problem reports and the trace), the
// queue of commands posted to the loop from outside (commands.h), the loop's
// counters, and what the PX-8 did with each drive and with the line
// (activity.h). The loop runs the commands between exchanges only (loop.h,
// change.h) and publishes the status snapshot that others read: after the
// commands, and whenever it is idle again after an exchange or a line
// problem changed what the status shows.
//
// Index:
//   session_status        the status of the session as it stands now
//   session_publish       bring the drives' activity up to date and publish it
//   session_publish_activity  the same for the activity, the line and the counters only
//   session_run_commands  run the commands waiting; publish the status
#pragma once

#include <cstdint>

#include "commands.h"
#include "disk.h"
#include "epsp.h"
#include "exchange.h"
#include "fdc.h"

struct Session {
    DISK* disks = nullptr;          // the drive table (main's)
    LinkBuffers link{};             // the blocks received and sent (epsp.h)
    WholeDisk whole_disk{};          // what the last COPY or FORMAT left (fdc.h)
    CommandQueue commands;          // posted from outside, run between exchanges
    std::uint64_t exchanges = 0;    // exchanges ended (the loop back in its idle state)
    std::uint64_t commands_run = 0; // commands run
    DriveActivity activity[NDISKS]{}; // what the PX-8 did with each drive
    LineStatus line{};               // the serial line, for the status
    EventSink* events = nullptr;     // told what happens; null: nobody listens
    Exchange exchange{};             // the selected unit and the last NAK (exchange.h)
    // When the PX-8 last wrote to each drive, on the clock of sys_clock_ms
    // (which never goes back, unlike the wall clock of last_write_ms); 0:
    // not since its medium was opened.
    std::uint64_t wrote_at[NDISKS]{};
    bool status_changed = false;     // something the status shows changed since it was published
};

// The status of the session's drives and counters now (the loop's thread).
SessionStatus session_status(const Session& session);

// Brings what the activity says of the drives' media up to date (a folder
// drive's unsaved changes, the write guards) and publishes the status.
void session_publish(Session* session);

// As session_publish, but the drives of the snapshot stay as they were
// published last: after an exchange, which changes no drive.
void session_publish_activity(Session* session);

// Runs the commands waiting in the session's queue, oldest first (change.h),
// calls each one's `done` with its outcome and the status it left, then
// publishes the status. The loop's thread, between exchanges only.
void session_run_commands(Session* session);
