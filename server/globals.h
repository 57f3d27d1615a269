// Program-wide globals of the drive server.
//
// Start-up sets these once from the command line; everything else only reads
// them. They are defined in globals.cpp.
//
//   dbglvl    debug level from -x; 0 switches the trace off
//   errors    count of command-line errors
//   progname  the program's name as called (argv[0] after its last '/' or '\')
//   fp_log    the trace log file, null while none is open
//   opt_v     -v: verbose console messages
//   opt_x     -x with a level above 0: debug keys and state trace
//   opt_r     -r: some drives are write-protected
//   opt_s     -s: 4800 instead of 38400 bits per second
#pragma once

#include <cstdio>

// Longest file name the server keeps (program name, log file, image files).
constexpr int NAMELEN = 260;

extern int dbglvl;
extern int errors;
extern char progname[NAMELEN + 1];
extern std::FILE* fp_log;

extern int opt_v;
extern int opt_x;
extern int opt_r;
extern int opt_s;
