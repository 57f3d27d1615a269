// The control server's Backend over the session's command queue, and the
// session's EventSink that feeds the control server's events (see box.h).
//
// Index:
//   now_ms           the time as the drive server keeps it (ms since 1970)
//   server_view      a status snapshot as the control server shows it
//   command_of       a drive command as the loop's command, or why not
//   SessionBackend   the Backend: status, library_root, post
//   control_event    a session event as the control server's
//   ControlEvents    the EventSink that publishes them
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands.h"
#include "control/backend.h"
#include "control/control.h"

namespace box {

std::int64_t now_ms();

// The snapshot as a view. A drive is busy when the PX-8 wrote to it within
// the two seconds before `now` (ms since 1970).
control::ServerView server_view(const SessionStatus& status, std::int64_t now);

// The loop's command for `command` (its `done` left unset), with library
// names made paths of the library folder `library`. A refusal instead when
// the command names no drive or the library has no such entry.
[[nodiscard]] std::optional<control::CommandResult>
command_of(const control::DriveCommand& command, const std::string& library, Command* out);

class SessionBackend : public control::Backend {
  public:
    // queue must outlive the backend; library may be empty (no library).
    SessionBackend(CommandQueue& queue, std::string library);

    control::ServerView status() const override;
    std::string library_root() const override;
    // A mount, eject or protect that is done rewrites the record of mounts
    // (with a library) before done is called; a command that cannot be
    // posted is answered at once.
    void post(const control::DriveCommand& command,
              std::function<void(const control::CommandResult&)> done) override;

  private:
    CommandQueue& queue_;
    const std::string library_;
};

control::ControlEvent control_event(const SessionEvent& event);

class ControlEvents : public EventSink {
  public:
    explicit ControlEvents(control::ControlServer& server) : server_(server) {}
    void session_event(const SessionEvent& event) override;

  private:
    control::ControlServer& server_;
};

} // namespace box
