// What the drive server does when its serial line fails.
//
// A port operation that returns -1 has described the failing system call in
// port_failure(). The caller reports it with port_report: the one failure
// line "<call> returned <code> in file <file> line <line>." on the stream
// the caller names (standard output after opening, closing and the settings
// calls; standard error after a read or a write), then one line for the
// user: the port, the device it is, the system's reason and the usual fix
// for the kind of failure ("Port COM2 is /dev/ttyUSB0: No such file or
// directory. Is the adapter plugged in? ..."). The server then gives the
// port up (port_give_up: its settings as start-up found them put back, the
// port closed, failures there passed over) and ends with status 8, or, with
// --reconnect after a device that went away, waits for it (serve.h).
//
// What the server keeps of its port is one record (PortKeep, main's): the
// name the user gave, for the line after a failure, and a copy of the
// settings start-up found (port_keep) before it set the port up for EPSP, so
// that every way out leaves the port as it was; port_release is that way out
// for the normal end.
//
// Nothing here knows the drives: whoever ends the program closes them.
//
// Index:
//   PortKeep      the port's name as given and the settings to put back
//   port_named    the port's name as given, for the line after a failure
//   port_advise   print that line for a failure
//   port_advise_as  the same in the words of a given platform
//   port_report   print the failure line and that line
//   port_keep     the settings to put back before the program ends
//   port_release  put the kept settings back and close the port
//   port_give_up  the same after a failure, passing over further ones
#pragma once

#include <cstdio>

#include "port.h"
#include "portname.h"

// The port as the user named it, and the settings to put back on it.
struct PortKeep {
    char name[sizeof PortFailure::device] = ""; // the port's name as given
    PORT kept{};                                // the settings start-up found
    bool kept_valid = false;                    // kept is still to be put back
};

// Remembers the port's name as the user gave it (COM2, /dev/ttyUSB0).
void port_named(PortKeep& keep, const char* name);

// Prints the line that names the port, its device, the reason of `failure`
// and the usual fix on `stream`.
void port_advise(const PortKeep& keep, std::FILE* stream, const PortFailure& failure);

// The same with the fixes of `naming`'s platform: POSIX devices, their
// variables and groups, or Windows' COM numbers and Device Manager.
void port_advise_as(const PortKeep& keep, std::FILE* stream, const PortFailure& failure,
                    PortNaming naming);

// Prints the failure line of port_failure() on `stream`, then (unless
// `advise` is false) the line of port_advise.
void port_report(const PortKeep& keep, std::FILE* stream, bool advise = true);

// Keeps a copy of *saved, to be applied to dev_hnd before the program ends;
// null forgets the one kept.
void port_keep(PortKeep& keep, const PORT* saved);

// Applies the kept settings (once) and closes dev_hnd when it is open. 1, or
// -1 after a failure of either, reported with port_report on standard
// output (the port is then given up).
[[nodiscard]] int port_release(PortKeep& keep);

// Puts the kept settings back and closes the port, passing over failures
// (the first one has been reported).
void port_give_up(PortKeep& keep);
