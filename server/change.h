// Drives changed while the server runs: the drive commands of the session's
// queue (commands.h), run by the loop between two exchanges.
//
// CMD_MOUNT opens a file or folder on a drive with start-up's rules (drive.h),
// write-protected when asked or when it cannot be written. The new medium is
// opened before the old one is closed, so a name that is missing, held by
// another program or another drive, or no disk at all is refused and the
// drive keeps what it had; the same file mounted again (to change its
// protection) is closed first and, should it not open, opened again as it
// was. CMD_EJECT closes a drive. Before either closes a drive, a folder
// drive saves everything into its folder and an image is flushed; when that
// fails the command is refused and the drive stays. CMD_PROTECT sets or
// clears a drive's write protection; clearing it on a medium opened for
// reading only opens the medium again for writing. CMD_FOLDER saves a
// folder drive, runs the command's work in its folder, and has the drive
// read its folder again.
//
// Safety rules: a slot that is switched off refuses every drive command
// ("off"). A drive the PX-8 wrote to in the last two seconds is neither
// ejected, mounted over nor worked on ("busy") unless the command says
// force: the PX-8 may be in the middle of saving a file. A change of medium
// (a mount, and a folder work that changed something) sets the drive's
// write guard (guard.h).
//
// Each change says itself on standard output with the drive's line as
// showdisks gives it, and is told to the session's events (EVENT_MOUNT,
// EVENT_EJECT, EVENT_PROTECT, EVENT_GUARD). A refusal changes nothing and
// comes back as an outcome with an HTTP-style status, one word and a
// sentence:
//   400 bad-drive, bad-name     no such drive; a name too long
//   404 not-found               the name reaches no file or folder
//   409 off, busy, held, empty, not-folder, read-only
//   422 unusable                the file is no disk that can be served
//   500 unsaved                 the old drive could not be saved
//
// Index:
//   change_run   carry out one drive command on the session
//   BUSY_MS      how long after a write a drive counts as busy
#pragma once

#include <cstdint>

#include "commands.h"

struct Session;

// A drive the PX-8 wrote to less than this long ago is busy.
constexpr std::uint64_t BUSY_MS = 2000;

// Carries out `command` (CMD_MOUNT, CMD_EJECT, CMD_PROTECT, CMD_FOLDER; any
// other kind does nothing) on the session's drives. The loop's thread,
// between exchanges only.
CommandOutcome change_run(Session& session, const Command& command);
