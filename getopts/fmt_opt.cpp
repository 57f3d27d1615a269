#include "getopts.h"

int fmt_opt(unsigned, const char*, char* buf) {
    buf[0] = '\0';
    return 0;
}
