// portname.h - the device a port name reaches: the one rule behind os2open
// in every realisation of port.h (posix.cpp, win32.cpp, scripted.cpp).
//
// A name that begins with the platform's device prefix ("/" on POSIX,
// "\\.\" on Windows) is the path of the device itself. Any other name counts
// by its first four characters alone, in any case, and they must spell COM1
// to COM4 ("com2:" and "COM21" are COM2). COMn reaches the device that the
// environment variable DYREX_COMn names, when it is set and not empty; else
// the platform's own device for COMn: /dev/ttyS0 to /dev/ttyS3 on POSIX,
// \\.\COM1 to \\.\COM4 on Windows. Windows numbers every port, so there a
// whole name of COM and a number from 5 to 256, with or without a colon
// after it, is that port: COM7 and com12: reach \\.\COM7 and \\.\COM12
// (and COM12 is not COM1). On Windows a bare port name in the variable
// (COM7, com12) is opened as \\.\COM7, the only form that reaches
// ports past COM9; any other value is a device path as it stands.
//
// Nothing here opens, prints or allocates; the environment is read through
// a lookup that a test may replace.
//
// Index:
//   PortNaming         the platform whose rule applies
//   PortTarget         the device a name reaches
//   port_name_resolve  a name's device, or no port name at all
//   port_name_hint     the sentence that says what a port name is
#pragma once

#include <cstddef>

enum PortNaming {
    PORT_NAMING_POSIX,
    PORT_NAMING_WINDOWS,
};

// The rule of the platform the build is for.
inline constexpr PortNaming PORT_NAMING_HOST =
#if defined(_WIN32)
    PORT_NAMING_WINDOWS;
#else
    PORT_NAMING_POSIX;
#endif

// What a port name reaches. path() is the name itself, the variable's
// value, or a device path made here; a name or value it points to must
// outlive the record.
struct PortTarget {
    int com;              // n of a COMn name (1 to 4; on Windows up to 256); 0 for a device path
    const char* as_given; // the name or the variable's value when path() is it; else null
    char made[24];        // a path made here (/dev/ttyS1, \\.\COM12)

    [[nodiscard]] const char* path() const { return as_given != nullptr ? as_given : made; }
};

// Reads an environment variable: its value, or null when it is not set.
using PortLookup = const char* (*)(const char* variable);

// Finds the device that name reaches under naming's rule, reading DYREX_COMn
// through lookup (null: the process's environment). 1 with *target filled
// in; 0 when name (null included) is no port name.
[[nodiscard]] int port_name_resolve(const char* name, PortNaming naming, PortLookup lookup,
                                    PortTarget* target);

// The sentence, for the user whose name was no port name, that says what
// names naming's rule takes.
[[nodiscard]] const char* port_name_hint(PortNaming naming);
