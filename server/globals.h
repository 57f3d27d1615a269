// The program-wide settings of the drive server, in two named records.
//
// Start-up sets the options and the trace settings once from the command
// line; everything else only reads them. What changes as requests come (the
// link buffers, the selected unit, the whole-disk operations' state, the
// drive table) belongs to the session that main owns (session.h), the
// port's kept settings and the folding of repeated lines to main's record
// (startup.h). Each record keeps the names the rest of the server uses as
// its members, and each member is reachable under its own name as well (a
// reference to the member), so code reads `opt_v` as before. A fresh record
// of each is the state at program start.
//
// Options (options):
//   errors    count of command-line errors
//   progname  the program's name as called (argv[0] after its last '/' or '\')
//   opt_v     -v: verbose console messages
//   opt_x     -x with a level above 0: debug keys and state trace
//   opt_r     -r: some drives are write-protected
//   opt_s     -s: 4800 instead of 38400 bits per second
//   opt_reconnect  --reconnect: wait for a device that went away (serve.h)
//   opt_t     -t: folder drives convert text files
// Trace settings (trace_settings):
//   dbglvl    debug level from -x; 0 switches the trace off
//   fp_log    the trace log file, null while none is open
//   repeats   where repeated console and log lines are folded (repeats.h):
//             main's record; null folds nothing
#pragma once

#include <cstdio>

// Longest file name the server keeps (program name, log file, image files).
constexpr int NAMELEN = 260;

struct Options {
    int errors = 0;
    char progname[NAMELEN + 1] = "dyrex";
    int opt_v = 0;
    int opt_x = 0;
    int opt_r = 0;
    int opt_s = 0;
    int opt_reconnect = 0;
    int opt_t = 0;
};
extern Options options;

struct Repeats; // repeats.h

struct TraceSettings {
    int dbglvl = 0;
    std::FILE* fp_log = nullptr;
    Repeats* repeats = nullptr;
};
extern TraceSettings trace_settings;

inline int& errors = options.errors;
inline char (&progname)[NAMELEN + 1] = options.progname;
inline int& opt_v = options.opt_v;
inline int& opt_x = options.opt_x;
inline int& opt_r = options.opt_r;
inline int& opt_s = options.opt_s;
inline int& opt_reconnect = options.opt_reconnect;
inline int& opt_t = options.opt_t;
inline int& dbglvl = trace_settings.dbglvl;
inline std::FILE*& fp_log = trace_settings.fp_log;
