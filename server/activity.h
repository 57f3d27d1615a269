// What the PX-8 does with each drive and with the line, kept in the session
// for the status and told to the session's event sink as it happens.
//
// After each request the protocol loop has carried out, activity_request
// notes it on the drive it addressed (the unit of the request's selection
// and its drive code): the counters of records read and written and of
// requests answered with an error, when it came and what it was ("READ
// track 4 sector 12"), and when the PX-8 last wrote to the drive. A record
// of the directory read with success counts towards lifting the drive's
// write guard (guard.h). Every request is told as EVENT_REQUEST.
//
// A line problem that the loop meets and recovers from (a bad checksum, a
// bad block, a NAK, a reset of the link) counts in the line's status with a
// sentence that says what it was, told as EVENT_LINE; so is the device
// going away and coming back under --reconnect.
//
// None of it allocates: the records are fixed-size and their text is
// formatted in place. Each note marks the session's status as changed; the
// loop publishes it when it is idle again (session.h).
//
// Index:
//   LineProblem          the kinds of line problem
//   activity_request     note a request carried out
//   activity_problem     note a line problem
//   activity_line_named  the line's device and speed, connected
//   activity_line_lost   the device went away (false) or came back (true)
//   activity_tell        hand one event to the session's sink
//   wall_clock_ms        milliseconds since 1970, as the status gives times
#pragma once

#include <cstdint>

#include "commands.h"
#include "epsp.h"

struct Session;

enum LineProblem : int {
    PROBLEM_CHECKSUM,     // a header or data block with a bad checksum; NAK sent
    PROBLEM_BAD_BLOCK,    // a bad block in place of the one awaited; NAK sent
    PROBLEM_WAITS_NAK,    // ten tries without the awaited block; NAK sent
    PROBLEM_NAK_RECEIVED, // the PX-8 answered a result block with NAK; sent again
    PROBLEM_RESET_WAITS,  // twenty tries without it; the link reset
    PROBLEM_RESET_SEND,   // a block the line did not take whole; the link reset
    PROBLEM_RESET_STATE,  // an unknown state; the link reset
};

// Notes the request in link.inmsg that epsp_act carried out, its result in
// link.outmsg, on the session's drives and line.
void activity_request(Session& session, const LinkBuffers& link);

// Notes a line problem of `kind` met in loop state `state`.
void activity_problem(Session& session, LineProblem kind, int state);

// The line as start-up opened it: device name and bits per second.
void activity_line_named(Session& session, const char* device, long speed);

// The device went away (`connected` false) or came back; publishes the
// status at once, as the loop does not run meanwhile.
void activity_line_lost(Session& session, bool connected);

// Tells `event` to the session's sink, if it has one.
void activity_tell(const Session& session, SessionEventKind kind, int slot, const char* text);

// Milliseconds since 1970.
std::int64_t wall_clock_ms();
