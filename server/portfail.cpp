// Release of the serial port, and the fatal end after a line failure (see portfail.h).
#include "portfail.h"

#include <cstdlib>

namespace {

PORT kept{};             // the settings start-up found
bool kept_valid = false; // kept is still to be put back

} // namespace

void port_keep(const PORT* saved) {
    kept = *saved;
    kept_valid = true;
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
