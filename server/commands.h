// Commands for the protocol loop from outside it, and the status it
// publishes.
//
// The protocol loop owns the session (session.h): nothing else reads or
// writes the drive table or the link's state while it runs. Another thread
// (a control interface, a signal handler's helper) hands it work by posting
// a command into the session's queue; posting wakes the loop's idle wait
// (port.h, sys_wake). The loop takes the commands only while it is idle,
// between two exchanges with the PX-8, never in the middle of one, and runs
// them in the order they came. Each command's `done` is called on the loop's
// thread when it has run, with the status it left.
//
// The loop also publishes a status snapshot (SessionStatus) at its start,
// whenever it has run commands, and whenever it is idle again after an
// exchange or a line problem changed what the status shows; others read the
// last one with CommandQueue::status, under the queue's lock, without
// touching the loop's state. Publishing copies a fixed-size record under the
// lock: it allocates nothing.
//
// Kinds: CMD_STATUS does nothing but report the status. CMD_MOUNT opens a
// name on a drive (closing what it held), CMD_EJECT closes a drive (a folder
// drive saved first, an image flushed), CMD_PROTECT sets or clears a drive's
// write protection, CMD_FOLDER runs work in a mounted folder drive's folder
// while the drive is saved and idle, then has the drive read its folder
// again. A change of medium sets the drive's write guard (the PX-8's CP/M
// still holds the old disk's map): its WRITEs are answered write-protected
// until the PX-8 has read the drive's whole directory again. change.h has
// the rules and the refusals, guard.h the guard.
//
// The loop also tells what happens (each request, line problems, mounts and
// ejects) to an EventSink that main may give the session, on the loop's
// thread: a sink must be quick and never wait.
//
// Index:
//   CommandQueue::post     hand a command to the loop and wake it
//   CommandQueue::take     the commands waiting, oldest first (the loop)
//   CommandQueue::publish  set the status snapshot (the loop)
//   CommandQueue::publish_activity  set its activity, line and counters only
//   CommandQueue::status   the last snapshot (any thread)
//   SessionEvent, EventSink  what happens, as it happens
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "disk.h"

// What the PX-8 did with one drive, for the status. Fixed-size text, so that
// keeping it up to date on every request allocates nothing.
struct DriveActivity {
    std::uint64_t reads;           // records read
    std::uint64_t writes;          // records written
    std::uint64_t errors;          // requests answered with an error
    std::int64_t last_request_ms;  // when it was last used (ms since 1970); 0: never
    std::int64_t last_write_ms;    // when it was last written; 0: never
    char last_request[48];         // that request in words ("READ track 4 sector 12")
    int write_guard;               // 1: WRITEs refused until the directory is read again
    int unsaved;                   // 1: a folder drive with changes not yet in its folder
    char library_name[NAMELEN + 1]; // its name in the library; empty: not from the library
};

// The serial line, for the status.
struct LineStatus {
    char device[NAMELEN + 1];        // the port as named
    long speed;                      // bits per second
    int connected;                   // 0: the device went away (--reconnect waits)
    std::int64_t last_request_ms;    // when the PX-8 last sent a request; 0: never
    std::uint64_t problems_recovered; // line faults recovered from
    char last_problem[96];           // the last of them in words; empty: none
};

// The status of the whole server as the loop last published it.
struct SessionStatus {
    DriveStatus drives[NDISKS];
    DriveActivity activity[NDISKS];
    LineStatus line;
    std::uint64_t exchanges; // exchanges with the PX-8 ended since the start
    std::uint64_t commands;  // commands run since the start
};

enum CommandKind : int {
    CMD_STATUS = 1, // report the status
    CMD_MOUNT,      // open `name` on drive `slot`
    CMD_EJECT,      // close drive `slot`
    CMD_PROTECT,    // set (`protect`) or clear drive `slot`'s write protection
    CMD_FOLDER,     // run `work` in the folder of folder drive `slot`
};

// What came of a command. When refused, nothing changed.
struct CommandOutcome {
    bool done = true;
    int status = 200;     // when refused: the HTTP-style status (409: not now)
    std::string error;    // when refused: one word ("busy", "held", "not-found", ...)
    std::string message;  // when refused: a sentence that says why and what to do
};

struct Command {
    CommandKind kind = CMD_STATUS;
    int slot = -1;            // the drive a drive command names (0 to 3)
    std::string name;         // CMD_MOUNT: the file or folder to open (a path)
    std::string library_name; // CMD_MOUNT: its name in the library, for the status
    bool read_only = false;   // CMD_MOUNT: serve it write-protected
    bool force = false;       // CMD_EJECT, CMD_MOUNT: even when the PX-8 wrote in the last 2 s
    bool protect = false;     // CMD_PROTECT: on or off
    // CMD_FOLDER: the work, given the folder's path; its outcome is the
    // command's. Whether it changed something is outcome.done.
    std::function<CommandOutcome(const std::string& folder)> work;
    // Called on the loop's thread once the command has run.
    std::function<void(const CommandOutcome&, const SessionStatus&)> done;
};

// One thing that happened, as the loop tells it.
enum SessionEventKind : int { EVENT_REQUEST = 1, EVENT_LINE, EVENT_MOUNT, EVENT_EJECT, EVENT_PROTECT, EVENT_GUARD };
struct SessionEvent {
    SessionEventKind kind;
    int slot;        // 0 to 3; -1: no drive
    int track;       // a request's track, sector and result; -1: none
    int sector;
    int result;
    char text[96];   // what happened in words ("READ", "WRITE", the problem, the name)
};

class EventSink {
  public:
    virtual ~EventSink() = default;
    // The loop's thread; must not wait.
    virtual void session_event(const SessionEvent& event) = 0;
};

class CommandQueue {
  public:
    // Queues `command` and wakes the loop; any thread.
    void post(Command command);
    // Takes the waiting commands, oldest first; the loop's thread.
    std::vector<Command> take();
    // Replaces the status snapshot; the loop's thread.
    void publish(const SessionStatus& status);
    // Replaces the activity, the line and the counters of the snapshot and
    // keeps its drives, which only commands change; the loop's thread, after
    // an exchange.
    void publish_activity(const DriveActivity (&activity)[NDISKS], const LineStatus& line,
                          std::uint64_t exchanges, std::uint64_t commands);
    // A copy of the last snapshot; any thread.
    SessionStatus status() const;

  private:
    mutable std::mutex lock_;
    std::vector<Command> waiting_;
    SessionStatus status_{};
};
