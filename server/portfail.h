// What the drive server does when its serial line fails.
//
// The server cannot go on without its line: a port operation that returns -1
// has described the failing system call in port_failure(), and the caller
// hands over to port_fatal. It prints the one failure line
// "<call> returned <code> in file <file> line <line>." on the stream the
// caller names (standard output after opening, closing and the settings
// calls; standard error after a read or a write), puts the port's settings as
// start-up found them back and closes the port, restores the console, and
// ends the program with exit status 8.
//
// Start-up keeps a copy of the settings it found (port_keep) before it sets
// the port up for EPSP, so that every way out, the fatal one too, leaves the
// port as it was; port_release is that way out for the normal end.
//
// Index:
//   port_keep     the settings to put back before the program ends
//   port_release  put the kept settings back and close the port
//   port_fatal    report the last port failure and end the program
#pragma once

#include <cstdio>

#include "port.h"

// Keeps a copy of *saved, to be applied to dev_hnd before the program ends.
void port_keep(const PORT* saved);

// Applies the kept settings (once) and closes dev_hnd when it is open. A
// failure of either is fatal.
void port_release();

// Prints the failure line of port_failure() on `stream`, then puts the kept
// settings back and closes the port (failures there are passed over: the
// first one has been reported), restores the console and exits with status 8.
[[noreturn]] void port_fatal(std::FILE* stream);
