// dyrex: serves an Epson PX-8 the floppy units FDD1 and FDD2 from disk image
// files over a serial line. Start-up, the protocol loop, shutdown.
#include "drive.h"
#include "serve.h"
#include "startup.h"

int main(int argc, char** argv) {
    static SERVER srv;
    if (int rc = dyrex_startup(&srv, argc, argv); rc != -1) {
        for (DISK& d : srv.disks)
            (void)drive_close(&d);
        return rc;
    }
    (void)dyrex_serve(&srv);
    return dyrex_shutdown(&srv);
}
