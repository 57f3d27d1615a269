#include "getopts.h"

int getopts(options_t*, int, const char* const*, const char**) {
    return 0;
}
