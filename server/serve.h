// Serving: the protocol loop from start-up to shutdown, and what follows a
// failure of the line.
//
// dyrex_serve runs the protocol loop (loop.h). A key or a stop signal ends
// it, and so does a line failure: the link layer gives the failure back to
// the loop, and the loop to dyrex_serve, which reports it (portfail.h).
// Without --reconnect that ends the run: the port is given up and the
// shutdown ends with status 8.
//
// With --reconnect, a device that went away while it served (an adapter
// pulled out: a read or write that fails with EIO or ENXIO, the device file
// gone) does not end the run. dyrex says so once, lets the folder drives
// save what waits, keeps every drive as it is, gives the port up and tries
// to open the port's device again once a second. When it opens and takes
// its settings, dyrex says so and the loop serves again from its start.
// Drive commands posted while it waits (a control server's mounts) run at
// each attempt. A key or a stop signal while it waits ends the run as at
// any other time.
// Any other failure of the line ends the run as without the option.
//
// Index:
//   dyrex_serve  the protocol loop until a key, a stop or a lasting failure
#pragma once

#include "startup.h"

// Serves the PX-8 on srv's port and drives until the run ends. 1 after a
// key or a stop signal; -1 after a line failure that ends the run (reported,
// the port given up; srv->line_lost is then set).
int dyrex_serve(SERVER* srv);
