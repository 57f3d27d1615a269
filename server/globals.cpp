// Definitions of the program-wide globals (see globals.h).
#include "globals.h"

int dbglvl = 0;
int errors = 0;
char progname[NAMELEN + 1] = "dyrex";
std::FILE* fp_log = nullptr;

int opt_v = 0;
int opt_x = 0;
int opt_r = 0;
int opt_s = 0;
