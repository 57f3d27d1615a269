// The protocol loop from start-up to shutdown, and the way back after a
// device that went away (see serve.h).
#include "serve.h"

#include <cstdio>

#include "activity.h"
#include "link.h"
#include "loop.h"
#include "port.h"
#include "portfail.h"
#include "session.h"

namespace {

// Pause between two attempts to open a device that went away.
constexpr std::uint32_t REOPEN_MS = 1000;

// Opens the port again and sets it up as start-up did, quietly. 1 when the
// line works again; -1 (the port closed again) otherwise.
int reopen(SERVER* srv) {
    PortHandle fd = -1;
    if (os2open(srv->device, &fd) == -1)
        return -1;
    dev_hnd = fd;
    PORT found{};
    if (os2getparm(dev_hnd, &found) == -1) {
        (void)os2close(dev_hnd);
        return -1;
    }
    found.modemstatus = srv->port.modemstatus;
    if (os2init(dev_hnd, opt_s ? 4800 : 38400) == -1) {
        (void)os2setparm(dev_hnd, &found);
        (void)os2close(dev_hnd);
        return -1;
    }
    // The settings to put back at the end are the new device's.
    srv->port = found;
    port_keep(srv->keep, &srv->port);
    return 1;
}

// Waits for the device to come back. 1 once it serves again; 0 when a key or
// a stop signal ended the wait.
int wait_for_device(SERVER* srv) {
    for (;;) {
        if (sys_stop_requested() || sys_kbhit())
            return 0;
        if (reopen(srv) == 1)
            return 1;
        // With no line there is no exchange to wait for: drive changes
        // posted meanwhile (a disk swapped while the cable is out) run now.
        session_run_commands(&srv->session);
        (void)sys_sleep(REOPEN_MS);
    }
}

// The folder drives let the folder take what waits for it, as at WRITEHST:
// nothing the PX-8 wrote is left only in memory while the line is away.
void save_folders(const DISK* disks) {
    for (int j = 0; j < NDISKS; ++j)
        if (disk_kind(disks[j]) == DRIVE_FOLDER)
            (void)sec_flush(&disks[j]);
}

} // namespace

int dyrex_serve(SERVER* srv) {
    activity_line_named(srv->session, srv->device, opt_s ? 4800 : 38400);
    srv->session.status_changed = true; // the status shows the line from the start
    while (epsp_loop(&srv->session) == LINK_FAILED) {
        const bool gone = port_failure()->trouble == PORT_GONE;
        if (!opt_reconnect || !gone) {
            port_report(srv->keep, stderr);
            port_give_up(srv->keep);
            srv->line_lost = true;
            return -1;
        }
        port_report(srv->keep, stderr, false);
        std::fprintf(stderr, "Port %s: the device went away; waiting for it to come back.\n",
                     srv->device);
        std::fflush(stderr);
        activity_line_lost(srv->session, false);
        save_folders(srv->disks);
        port_give_up(srv->keep);
        if (wait_for_device(srv) == 0)
            return 1;
        link_recover(srv->session.link);
        std::printf("Port %s is back (%s); serving again.\n", srv->device, port_device());
        std::fflush(stdout);
        activity_line_lost(srv->session, true);
    }
    return 1;
}
