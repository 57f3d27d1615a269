// Shutdown of the drive server after the protocol loop (see startup.h).
#include <cstdio>

#include "epsp.h"
#include "fdc.h"
#include "drive.h"
#include "portfail.h"
#include "startup.h"

// Says which whole-disk operation (`cut`) a stop cut short and how far it got.
// Returns 1 when there was one, else 0.
static int report_cut_operation(const FdcCut& cut) {
    if (cut.fnc == 0)
        return 0;
    // The blank covers the spinner's character.
    if (cut.fnc == FNC_COPY)
        std::printf(" \nCOPY of drive %c: onto %c:", 'd' + cut.source, 'd' + cut.target);
    else
        std::printf(" \nFORMAT of drive %c:", 'd' + cut.target);
    std::printf(" was cut short after %d of %d tracks; tracks %d to %d are untouched.\n",
                cut.tracks, TRACKS, cut.tracks, TRACKS - 1);
    return 1;
}

int dyrex_shutdown(SERVER* srv) {
    // The control server goes first: no command reaches the drives after it.
    if (srv->join != nullptr)
        srv->join->stop(srv);
    if (fp_log != nullptr) {
        std::fclose(fp_log);
        fp_log = nullptr;
    }
    // After a line failure the port has been given up already, and the run
    // ends as at the failure: status 8, no closing line.
    const bool failed = srv->line_lost || port_release(srv->keep) == -1;
    sys_console_restore();
    // The folder drives save what the PX-8 left (said on standard output);
    // a change a folder did not take is a failure.
    for (DISK& d : srv->disks)
        if (drive_close(&d) != 1)
            srv->status = -1;
    if (failed) {
        std::fflush(nullptr);
        return 8;
    }
    // An operation left half done is a failure, whatever stopped it.
    if (report_cut_operation(srv->session.whole_disk.cut) == 1)
        srv->status = -1;
    // The blank covers the spinner's character.
    std::printf(" \n%s shut down.\n", progname);
    std::fflush(nullptr);
    return srv->status == 1 ? 0 : 8;
}
