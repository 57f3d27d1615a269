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
// The loop also publishes a status snapshot (SessionStatus) at its start and
// whenever it has run commands; others read the last one with
// CommandQueue::status, under the queue's lock, without touching the loop's
// state.
//
// Kinds: CMD_STATUS does nothing but report the status. The drive commands
// to come (mount a name on a drive, eject it, protect it) are a kind each,
// with the slot and the name in the command.
//
// Index:
//   CommandQueue::post     hand a command to the loop and wake it
//   CommandQueue::take     the commands waiting, oldest first (the loop)
//   CommandQueue::publish  set the status snapshot (the loop)
//   CommandQueue::status   the last snapshot (any thread)
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "disk.h"

// The status of the whole server as the loop last published it.
struct SessionStatus {
    DriveStatus drives[NDISKS];
    std::uint64_t exchanges; // exchanges with the PX-8 ended since the start
    std::uint64_t commands;  // commands run since the start
};

enum CommandKind : int {
    CMD_STATUS = 1, // report the status
};

struct Command {
    CommandKind kind = CMD_STATUS;
    int slot = -1;    // the drive a drive command names (0 to 3)
    std::string name; // the file or folder a mount names
    // Called on the loop's thread once the command has run.
    std::function<void(const SessionStatus&)> done;
};

class CommandQueue {
  public:
    // Queues `command` and wakes the loop; any thread.
    void post(Command command);
    // Takes the waiting commands, oldest first; the loop's thread.
    std::vector<Command> take();
    // Replaces the status snapshot; the loop's thread.
    void publish(const SessionStatus& status);
    // A copy of the last snapshot; any thread.
    SessionStatus status() const;

  private:
    mutable std::mutex lock_;
    std::vector<Command> waiting_;
    SessionStatus status_{};
};
