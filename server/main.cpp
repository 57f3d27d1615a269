// dyrex: serves an Epson PX-8 the floppy units FDD1 and FDD2 from disk image
// files over a serial line. Start-up, the protocol loop, shutdown; the
// control server (box.h) beside them when asked for.
#include <cstdio>
#include <cstdlib>

#include "box.h"
#include "drive.h"
#include "serve.h"
#include "startup.h"

namespace {

// What main keeps for the whole run.
SERVER srv;

// Closes every drive still open: a folder drive saves what the PX-8 left.
// Also run at exit, so that an end of the program from deep inside (a debug
// key's block that the line did not take) loses nothing either.
void close_drives() {
    // No command may reach a drive that is closing.
    if (srv.join != nullptr)
        srv.join->stop(&srv);
    for (DISK& d : srv.disks)
        (void)drive_close(&d);
}

} // namespace

int main(int argc, char** argv) {
    // Each line of standard output reaches a pipe (tee, a log) or the
    // journal when it is written, not when a buffer fills or the program
    // ends. Windows' C library buffers _IOLBF streams fully, so there every
    // write goes out at once.
#if defined(_WIN32)
    std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
#endif
    std::atexit(close_drives);
    srv.join = box::make_join(); // --control's server
    if (int rc = dyrex_startup(&srv, argc, argv); rc != -1) {
        close_drives();
        return rc;
    }
    (void)dyrex_serve(&srv);
    return dyrex_shutdown(&srv);
}
