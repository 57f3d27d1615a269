#include "getopts.h"

void optusage(const options_t*, const char*, FILE*) {}
