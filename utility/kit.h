// dyrexkit's command line over the volume library (volume.h): the options of
// one run, the printing of the library's messages, and the host files that
// the reads and writes copy out and in.
//
// The library prints nothing; dyrexkit prints every message of an
// operation's outcome as one line, in order: those of opening the image on
// standard error, those of the operations on standard output.
//
// Index:
//   KitOptions      the options of one run
//   show            print an outcome's messages
//   host_read       a host file into memory, for -w
//   host_write      bytes from memory as a host file, for -r
//   host_name_of    the host name a CP/M file is read out to
//   run_writes / run_reads / run_erases   -w, -r and -e over several names
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "volume.h"

// The options of one run.
struct KitOptions {
    bool b = false, c = false, d = false, e = false, o = false, r = false, w = false;
    bool t = false, u = false, v = false, x = false;
    bool force = false;   // --force: -b and the conversions replace an existing file
    bool replace = false; // --replace: -w replaces a CP/M file of the same name
    int debug = 0;        // -x level
    int user = 0;         // -u
    std::string outpath;  // -o: the output file or folder of -r
    bool into_folder = false;
};

// Prints the messages of out on fp, one line each.
void show(const vol::Outcome& out, std::FILE* fp);

// Reads the host file name for a write into data: at most limit bytes (more
// sets *more). The image on image may not be its own input. false after
// the message, which joins out.
[[nodiscard]] bool host_read(const std::string& name, std::FILE* image, std::size_t limit,
                             std::vector<std::uint8_t>& data, bool* more, vol::Outcome& out);

// Writes data as the host file name: into a new temporary file beside it,
// which then takes its name, so that a failure leaves an existing file as it
// was. Not onto the image itself, a folder or a file the user may not write.
[[nodiscard]] bool host_write(const std::string& name, std::FILE* image,
                              const std::vector<std::uint8_t>& data, vol::Outcome& out);

// The host file name for the CP/M name shown: every character that host
// file names cannot hold replaced by X.
[[nodiscard]] std::string host_name_of(const std::string& shown);

// -w, -r and -e over several file names. Each name is handled in turn and
// gets the messages a single name gets; a failure does not stop the names
// after it, except that -w stops when the volume has no free block or no
// free directory entry left. A name to read or erase that holds a CP/M
// wildcard stands for every matching file of the user area, each read or
// erased under its stored name; a pattern that matches nothing fails with
// "Cannot find CP/M file". A -w name HOST=NAME stores the host file HOST
// as the CP/M file NAME (unless a host file of that whole name exists).
// true when every file succeeded.
[[nodiscard]] bool run_writes(vol::Volume& v, const std::vector<std::string>& names,
                              const KitOptions& opts);
[[nodiscard]] bool run_reads(vol::Volume& v, const std::vector<std::string>& names,
                             const KitOptions& opts);
[[nodiscard]] bool run_erases(vol::Volume& v, const std::vector<std::string>& names,
                              const KitOptions& opts);
