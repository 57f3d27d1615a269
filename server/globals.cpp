// The program-wide records and their reset (see globals.h).
#include "globals.h"

#include "command.h"
#include "disk.h"
#include "epsp.h"
#include "fdc.h"
#include "loop.h"
#include "portfail.h"

Options options;
TraceSettings trace_settings;

void server_reset() {
    options = Options{};
    trace_settings = TraceSettings{};
    current_unit = -1;
    port_keep(nullptr);
}
