// What the drive server does when its serial line fails.
//
// The server cannot go on without its line: a port operation that returns -1
// has described the failing system call in port_failure(), and the caller
// hands over to port_fatal. It prints the one failure line
// "<call> returned <code> in file <file> line <line>." on the stream the
// caller names (standard output after opening, closing and the settings
// calls; standard error after a read or a write), puts the port's settings as
// start-up found them back and closes the port, restores the console, lets
// the folder drives keep what the PX-8 left, and ends the program with
// exit status 8.
//
// Start-up keeps a copy of the settings it found (port_keep) before it sets
// the port up for EPSP, so that every way out, the fatal one too, leaves the
// port as it was; port_release is that way out for the normal end.
//
// After the failure line comes one line for the user: the port, the device
// it is, the system's reason and the usual fix for the kind of failure
// ("Port COM2 is /dev/ttyUSB0: No such file or directory. Is the adapter
// plugged in? ...").
//
// Index:
//   port_named    the port's name as given, for the line after a failure
//   port_advise   print that line for a failure
//   port_keep     the settings to put back before the program ends
//   port_release  put the kept settings back and close the port
//   port_fatal    report the last port failure and end the program
#pragma once

#include <cstdio>

#include "port.h"

// Remembers the port's name as the user gave it (COM2, /dev/ttyUSB0).
void port_named(const char* name);

// Prints the line that names the port, its device, the reason of `failure`
// and the usual fix on `stream`.
void port_advise(std::FILE* stream, const PortFailure& failure);

// Keeps a copy of *saved, to be applied to dev_hnd before the program ends;
// null forgets the one kept.
void port_keep(const PORT* saved);

// Applies the kept settings (once) and closes dev_hnd when it is open. A
// failure of either is fatal.
void port_release();

// Prints the failure line of port_failure() on `stream`, then puts the kept
// settings back and closes the port (failures there are passed over: the
// first one has been reported), restores the console and exits with status 8.
[[noreturn]] void port_fatal(std::FILE* stream);
