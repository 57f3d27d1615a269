// Release of the serial port, and the fatal end after a line failure (see portfail.h).
#include "portfail.h"

#include <cstdlib>
#include <cstring>

namespace {

PORT kept{};             // the settings start-up found
bool kept_valid = false; // kept is still to be put back
char name[64] = "";      // the port's name as given

// The usual fix for a kind of failure, or null when there is none to name.
const char* fix_for(PortTrouble trouble) {
    switch (trouble) {
    case PORT_NO_DEVICE:
        return "Is the adapter plugged in? Name the port's device with -p DEVICE or "
               "DYREX_COMn=DEVICE.";
    case PORT_BUSY:
        return "Another program has it open (a terminal program, ModemManager, another "
               "dyrex): end that program, then start dyrex again.";
    case PORT_DENIED:
        return "You may not use it: join the group that owns the device (on Debian: sudo "
               "adduser $USER dialout, then log in again).";
    case PORT_NOT_SERIAL:
        return "It is not a serial port: name the serial device with -p DEVICE or "
               "DYREX_COMn=DEVICE.";
    case PORT_GONE:
        return "The device went away (was the adapter pulled out?): plug it in and start "
               "dyrex again.";
    case PORT_TROUBLE_OTHER:
        break;
    }
    return nullptr;
}

} // namespace

void port_named(const char* port) {
    std::snprintf(name, sizeof name, "%s", port != nullptr ? port : "");
}

void port_advise(std::FILE* stream, const PortFailure& failure) {
    if (name[0] == '\0' && failure.device[0] == '\0')
        return;
    if (failure.device[0] == '\0' || std::strcmp(name, failure.device) == 0)
        std::fprintf(stream, "Port %s: %s.", name[0] != '\0' ? name : failure.device,
                     failure.reason);
    else if (name[0] == '\0')
        std::fprintf(stream, "Port %s: %s.", failure.device, failure.reason);
    else
        std::fprintf(stream, "Port %s is %s: %s.", name, failure.device, failure.reason);
    if (const char* fix = fix_for(failure.trouble); fix != nullptr)
        std::fprintf(stream, " %s", fix);
    std::fputc('\n', stream);
}

void port_keep(const PORT* saved) {
    kept_valid = saved != nullptr;
    if (kept_valid)
        kept = *saved;
}

void port_release() {
    if (kept_valid) {
        kept_valid = false;
        if (os2setparm(dev_hnd, &kept) == -1)
            port_fatal(stdout);
    }
    if (dev_hnd >= 0 && os2close(dev_hnd) == -1)
        port_fatal(stdout);
}

void port_fatal(std::FILE* stream) {
    const PortFailure& failure = *port_failure();
    std::fflush(stdout);
    std::fprintf(stream, "%s returned %u in file %s line %u.\n",
                 failure.call != nullptr ? failure.call : "port", failure.code,
                 failure.file != nullptr ? failure.file : "", failure.line);
    port_advise(stream, failure);
    std::fflush(stream);
    if (kept_valid) {
        kept_valid = false;
        (void)os2setparm(dev_hnd, &kept);
    }
    if (dev_hnd >= 0)
        (void)os2close(dev_hnd);
    sys_console_restore();
    std::fflush(nullptr);
    std::exit(8);
}
