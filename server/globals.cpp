// The program-wide records (see globals.h).
#include "globals.h"

Options options;
TraceSettings trace_settings;
