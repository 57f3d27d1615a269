// Shutdown of the drive server after the protocol loop (see startup.h).
#include <cstdio>

#include "epsp.h"
#include "startup.h"

int dyrex_shutdown(SERVER* srv) {
    if (fp_log != nullptr) {
        std::fclose(fp_log);
        fp_log = nullptr;
    }
    if (os2setparm(dev_hnd, &srv->port) == -1) {
        std::fprintf(stderr, "Port configuration failed for %s.\n", srv->device);
        srv->status = -1;
    }
    if (os2close(dev_hnd) == -1) {
        std::fprintf(stderr, "Port close failed for %s.\n", srv->device);
        srv->status = -1;
    }
    sys_console_restore();
    // The blank covers the spinner's character.
    std::printf(" \n%s shut down.\n", progname);
    std::fflush(nullptr);
    return srv->status == 1 ? 0 : 8;
}
