#include "getopts.h"

options_t* optinit(const char*, const char* const*) {
    return nullptr;
}
int getoptind(const options_t* opts) {
    return opts ? opts->optind : 0;
}
void optreset(options_t*) {}
unsigned optctrl(options_t*, unsigned) {
    return 0;
}
void optfree(options_t*) {}
