// dyrex: serves an Epson PX-8 the floppy units FDD1 and FDD2 from disk image
// files over a serial line. Start-up, the protocol loop, shutdown.
#include <cstdlib>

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
    for (DISK& d : srv.disks)
        (void)drive_close(&d);
}

} // namespace

int main(int argc, char** argv) {
    std::atexit(close_drives);
    if (int rc = dyrex_startup(&srv, argc, argv); rc != -1) {
        close_drives();
        return rc;
    }
    (void)dyrex_serve(&srv);
    return dyrex_shutdown(&srv);
}
