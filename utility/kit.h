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
//   print_listing   the listing of -d
//   HostSource      a host file's bytes as a write takes them, for -w
//   host_open_input the host file of a write, opened
//   HostSink        a read's bytes as a host file, for -r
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

// Prints the listing of -d on standard output: a line per file (per entry,
// with its blocks, at the higher debug levels), and with -v the totals and
// a D88 image's name and write protection.
void print_listing(const vol::Volume& v, const KitOptions& opts);

// The bytes of a host file that a write copies in, as they are read.
struct HostSource final : vol::Source {
    std::FILE* fp;
    long long left; // bytes still to come of a regular file, else -1
    int error = 0;  // errno of a failed read
    HostSource(std::FILE* in, long long size) : fp(in), left(size) {}
    bool next(std::uint8_t* buf, std::size_t room, std::size_t* got) override;
    [[nodiscard]] long long size() const override { return left; }
    [[nodiscard]] std::string why() const override;
};

// Opens the host file name that a write copies in; *size gets its size
// when it is a regular file, else -1. The image on image may not be its own
// input. nullptr after the message, which joins out.
[[nodiscard]] std::FILE* host_open_input(const std::string& name, std::FILE* image,
                                         long long* size, vol::Outcome& out);

// The bytes of a read as the host file name: they go into a new temporary
// file beside it, which takes its name at the end, so that a failure leaves
// an existing file as it was; an existing output is held meanwhile as an
// image is (image.h), so that one a drive server serves is refused. Not
// onto the image itself, a folder or a file the user may not write.
struct HostSink final : vol::Sink {
    std::string name;       // as the user gave it
    std::FILE* image;       // the image, which is never the output
    std::string target;     // the file the name reaches (through a link)
    std::string tmp;        // the temporary file
    std::FILE* fp = nullptr;
    std::FILE* held = nullptr; // holds an existing output until it is replaced
    HostSink(std::string n, std::FILE* img) : name(std::move(n)), image(img) {}
    ~HostSink() override;
    HostSink(const HostSink&) = delete;
    HostSink& operator=(const HostSink&) = delete;
    bool begin(vol::Outcome& out) override;
    bool put(const std::uint8_t* data, std::size_t size, vol::Outcome& out) override;
    bool end(vol::Outcome& out) override;
};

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
