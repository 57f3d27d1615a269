// Release of the serial port, and the report of a line failure (see portfail.h).
#include "portfail.h"

#include <cstdlib>
#include <cstring>

#include "portname.h"

namespace {

// The variable that names the device of a COMn port name ("DYREX_COM2"),
// or null for a name that no variable names.
const char* variable_of(const char* port, PortNaming naming, char* buffer, std::size_t size) {
    PortTarget target;
    // Only a name that resolves (result 1) to a COM number from 1 to 4 has a variable; a
    // target.com of 7 gives null, and the fix is then worded without a variable.
    if (port_name_resolve(port, naming, nullptr, &target) != 1 || target.com < 1 ||
        target.com > 4)
        return nullptr;
    // The longest result, "DYREX_COM4", takes 11 bytes with its terminator, so the 16 bytes
    // port_advise_as passes are enough.
    std::snprintf(buffer, size, "DYREX_COM%d", target.com);
    return buffer;
}

// Prints the usual fix on a POSIX system, after a blank; nothing when there
// is none to name.
void print_posix_fix(std::FILE* stream, const PortFailure& failure, const char* variable) {
    switch (failure.trouble) {
    case PORT_NO_DEVICE:
        if (variable != nullptr)
            std::fprintf(stream,
                         " Is the adapter plugged in? Set %s to its device (%s=/dev/ttyUSB0), "
                         "or give the device with -p.",
                         variable, variable);
        else
            std::fprintf(stream, " Is the adapter plugged in, and is the device's name right?");
        break;
    case PORT_BUSY:
        std::fprintf(stream, " Another program has it open (ModemManager is the usual one; a "
                             "terminal program or another dyrex): end that program, then start "
                             "dyrex again.");
        break;
    case PORT_DENIED:
        // An empty group means there is no name to print, so the user is told how to look it up
        // instead.
        if (failure.group[0] != '\0')
            std::fprintf(stream,
                         " You may not use it: join its group %s (sudo adduser $USER %s), then "
                         "log in again.",
                         failure.group, failure.group);
        else
            std::fprintf(stream, " You may not use it: join the group that owns the device (ls "
                                 "-l shows it), then log in again.");
        break;
    case PORT_NOT_SERIAL:
        if (variable != nullptr)
            std::fprintf(stream,
                         " It is not a serial port: set %s to the serial device, or give it with "
                         "-p.",
                         variable);
        else
            std::fprintf(stream, " It is not a serial port: give the serial device with -p.");
        break;
    case PORT_GONE:
        std::fprintf(stream, " The device went away (was the adapter pulled out?): plug it in "
                             "and start dyrex again.");
        break;
    // No fix fits this kind: the line ends after the system's reason.
    case PORT_TROUBLE_OTHER:
        break;
    }
}

// The same on Windows, whose ports have numbers that Device Manager shows.
void print_windows_fix(std::FILE* stream, const PortFailure& failure) {
    switch (failure.trouble) {
    case PORT_NO_DEVICE:
        // The escapes print as \\.\COM12, the form Windows needs to open a port numbered above 9.
        std::fprintf(stream, " Is the adapter plugged in? Device Manager shows its number under "
                             "Ports (COM & LPT): give it with -p, such as -p COM7 (or "
                             "-p \\\\.\\COM12 for a port past COM9).");
        break;
    case PORT_BUSY:
    // Windows refuses to open a COM port that is already open with "access denied", so both kinds
    // get the same advice.
    case PORT_DENIED:
        std::fprintf(stream, " Another program has it open (a terminal program, another dyrex, a "
                             "phone synchronisation tool): end that program, then start dyrex "
                             "again.");
        break;
    case PORT_NOT_SERIAL:
        std::fprintf(stream, " It is not a serial port: give the adapter's port with -p, such as "
                             "-p COM7 (Device Manager shows its number under Ports (COM & LPT)).");
        break;
    case PORT_GONE:
        std::fprintf(stream, " The device went away (was the adapter pulled out, or did its "
                             "driver fail?): plug it in and start dyrex again; if it fails "
                             "again, install the driver from the maker of the adapter's chip.");
        break;
    case PORT_TROUBLE_OTHER:
        break;
    }
}

} // namespace

void port_named(PortKeep& keep, const char* port) {
    // A null port is stored as the empty string, which port_advise_as takes as "no name given". A
    // name longer than the field is cut, still terminated.
    std::snprintf(keep.name, sizeof keep.name, "%s", port != nullptr ? port : "");
}

void port_advise(const PortKeep& keep, std::FILE* stream, const PortFailure& failure) {
    port_advise_as(keep, stream, failure, PORT_NAMING_HOST);
}

void port_advise_as(const PortKeep& keep, std::FILE* stream, const PortFailure& failure,
                    PortNaming naming) {
    const char* name = keep.name;
    // With neither a name nor a device there is no port to speak of, and not even the newline is
    // written.
    if (name[0] == '\0' && failure.device[0] == '\0')
        return;
    // The name and the device are both shown only when they differ: COM2 on /dev/ttyUSB0 gives
    // "Port COM2 is /dev/ttyUSB0: ...", while /dev/ttyUSB0 given directly is printed once.
    if (failure.device[0] == '\0' || std::strcmp(name, failure.device) == 0)
        std::fprintf(stream, "Port %s: %s.", name[0] != '\0' ? name : failure.device,
                     failure.reason);
    else if (name[0] == '\0')
        std::fprintf(stream, "Port %s: %s.", failure.device, failure.reason);
    else
        std::fprintf(stream, "Port %s is %s: %s.", name, failure.device, failure.reason);
    if (naming == PORT_NAMING_WINDOWS) {
        print_windows_fix(stream, failure);
    } else {
        // variable_of returns a pointer into this buffer, so it has to live until the fix is
        // printed.
        char buffer[16];
        print_posix_fix(stream, failure, variable_of(name, naming, buffer, sizeof buffer));
    }
    // The fixes start with a blank and carry no newline; this ends the line whether or not one was
    // added.
    std::fputc('\n', stream);
}

void port_keep(PortKeep& keep, const PORT* saved) {
    // After a null, the old copy stays in keep.kept, but nothing reads it while kept_valid is
    // false.
    keep.kept_valid = saved != nullptr;
    if (keep.kept_valid)
        keep.kept = *saved;
}

// The settings go back before the close because they are applied through the open handle.
int port_release(PortKeep& keep) {
    if (keep.kept_valid) {
        // Cleared before the attempt: if it fails, port_give_up below skips these settings and
        // only closes the port.
        keep.kept_valid = false;
        if (os2setparm(dev_hnd, &keep.kept) == -1) {
            // Report first: port_failure() describes the latest failure, and a further one inside
            // port_give_up could replace the one the user should see.
            port_report(keep, stdout);
            port_give_up(keep);
            return -1;
        }
    }
    // A negative dev_hnd means no port is open, which counts as success.
    if (dev_hnd >= 0 && os2close(dev_hnd) == -1) {
        port_report(keep, stdout);
        port_give_up(keep);
        return -1;
    }
    return 1;
}

void port_report(const PortKeep& keep, std::FILE* stream, bool advise) {
    const PortFailure& failure = *port_failure();
    // Standard output is emptied first so that, when the report goes to standard error, earlier
    // output still appears ahead of it.
    std::fflush(stdout);
    // A null call or file is replaced, as %s must not be given a null pointer.
    std::fprintf(stream, "%s returned %u in file %s line %u.\n",
                 failure.call != nullptr ? failure.call : "port", failure.code,
                 failure.file != nullptr ? failure.file : "", failure.line);
    if (advise)
        port_advise(keep, stream, failure);
    std::fflush(stream);
}

void port_give_up(PortKeep& keep) {
    // Clearing the mark makes a second call, or a later port_release, leave the settings alone.
    if (keep.kept_valid) {
        keep.kept_valid = false;
        (void)os2setparm(dev_hnd, &keep.kept);
    }
    if (dev_hnd >= 0)
        (void)os2close(dev_hnd);
}
