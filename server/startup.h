// Start-up and shutdown of the drive server.
//
// Start-up reads the command line, decides which of the four drive slots are
// served and by which image files, opens those files, opens the serial port
// and keeps its settings as found, sets the port up for EPSP, opens the log
// file from debug level 3, prints the banners and leaves the server ready for
// the protocol loop (loop.h). Shutdown closes the log file, puts the port's
// old settings back, closes the port, restores the console and prints the
// closing line.
//
// Command line: [-h] [-p port] [-r mask] [-s] [-t] [-u unit] [-v] [--reconnect]
// [disk files...],
// plus the hidden -?, -l logfile, -x level and --version (the version of the
// build, one line on standard output, status 0). Up to four image files take
// the served slots in order (d:, e:, f:, g:); a served slot without one gets
// PX8DSK.000 to PX8DSK.003. A slot whose image is missing or cannot be
// opened is left empty ("Drive e: is left empty."), and the later images
// keep their drives. An image named on the command line is reported then on
// standard error with the system's reason; a default name only under -v.
// A unit with no image in either drive is not served. An image that can be
// read but not written is served write-protected (R/O), with one line on
// standard error.
//
// A first argument that begins with "/" and names no file ("/?", "/h") asks
// for the short usage; an absolute path to an image is served as usual.
//
// Options go before the file names: a word that begins with "-" after the
// first file name is refused (unless "--" ended the options), since it would
// be taken for an image name. -x takes levels up to 12; 0 or less, or text,
// leaves debugging off. A log file that is one of the served images, under
// any name, is refused: creating it would empty the image. Image streams are
// unbuffered, so every read sees what the file holds now, also after another
// program changed it.
//
// Exit statuses: 0 after a normal end, after -h, -? or --version and after
// the slash usage; 8 for option errors, no file name, no image file, a log
// file that is an image, a port name that is not one, a log file that cannot
// be created, and a COPY or FORMAT that a stop cut short (the shutdown names
// it). A failing system call of the serial line ends the run with status 8
// (portfail.h), the port put back as found, unless --reconnect waits for a
// device that went away (serve.h).
//
// Index:
//   dyrex_startup   everything before the protocol loop
//   dyrex_shutdown  everything after it; the exit status
//   usage           the server's own two-line usage on standard output
#pragma once

#include "disk.h"
#include "port.h"
#include "portfail.h"
#include "repeats.h"
#include "session.h"
#include "version.h"

constexpr int DEVICELEN = NAMELEN; // longest port name taken; a longer one is refused

// What main keeps for the whole run.
struct Server {
    char device[DEVICELEN + 1]; // port name, "COM2" by default
    char logfile[NAMELEN + 1];  // log file name, "EPSP.LOG" by default
    const char* mode;           // open mode of the last image file opened
    DISK disks[NDISKS];         // the drive table
    Session session;            // what the protocol loop serves (session.h)
    PORT port;                  // the port's settings as found, put back at shutdown
    int status;                 // 1 once an image file is open; -1 otherwise
    bool line_lost;             // the line failed for good (serve.h)
    PortKeep keep;              // the port's name as given, the settings to put back
    Repeats repeats;            // the folding of repeated lines (repeats.h)
};
typedef Server SERVER;

// Runs start-up on `srv` with the program's command line. Returns -1 when
// the server is ready for the protocol loop; otherwise the exit status to end
// with at once (0 after a usage request, 8 after a fatal condition, its
// message already printed). argv[0] is replaced by the program's name.
[[nodiscard]] int dyrex_startup(SERVER* srv, int argc, char** argv);

// Runs shutdown on `srv` after the protocol loop. Returns the exit status:
// 0 unless a COPY or FORMAT was cut short ("... was cut short after %d of
// 40 tracks; ..."), then 8; 8 also after a line failure that ended the run,
// and when the port cannot be restored or closed (reported, portfail.h).
[[nodiscard]] int dyrex_shutdown(SERVER* srv);

// Prints "Usage: ..." and the version line on standard output.
void usage();
