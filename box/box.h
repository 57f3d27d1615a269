// box - dyrex joined to its control server: what makes a drive server on a
// small board by the PX-8 a drive box whose disks change while it runs.
//
// How it works
// ------------
// The control server (control.h) answers HTTP on a thread of its own and
// asks everything of a Backend; the drive server's protocol loop owns the
// session and takes commands only from its queue (commands.h), between two
// exchanges. This area sits between them and is known to neither:
//   - SessionBackend (session_backend.h) is the Backend over the session's
//     queue: a status request copies the loop's last snapshot under the
//     queue's lock and turns it into the control server's view; a drive
//     command becomes a Command posted into the queue, and its outcome, on
//     the loop's thread, goes back as the command's result. Mounts name
//     library entries: the backend finds the entry's path with the
//     library's own rules.
//   - ControlEvents (session_backend.h) is the session's EventSink: each
//     event of the loop is copied into the control server's event feed (a
//     lock and a copy; it never waits on a client).
//   - While --reconnect waits for a device that went away, the commands run
//     at each attempt to open it again (serve.h).
//   - The record of mounts (mounts.h), dyrex-mounts.json in the library,
//     says which entry each drive serves and whether write-protected. Every
//     mount, eject or protect made through the control server rewrites it
//     (a temporary file renamed into place), on the loop's thread before the
//     result goes back, so a client that saw the result finds it on disk.
//     A start with a library and no file names takes the drives from it.
//   - make_join gives main the ServerJoin (startup.h) that start-up and
//     shutdown call: it reads the record of mounts, starts the control server
//     once the drives and the port are open (and publishes a first snapshot
//     so that the first request sees the drives), says where it listens and
//     where the token file is (never the token), and stops it at the
//     shutdown before the drives close.
//
// Index:
//   make_join          the join of the control server, for main
//   session_backend.h  SessionBackend, server_view, ControlEvents
//   mounts.h           the record of mounts in the library
#pragma once

#include <memory>

#include "startup.h"

namespace box {

std::unique_ptr<ServerJoin> make_join();

} // namespace box
