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
// [--library DIR] [--control [ADDRESS:]PORT] [disk files...],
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
// --control [ADDRESS:]PORT starts the control server (a JSON API over HTTP,
// control.h) once the drives and the port are open, and stops it at the
// shutdown before the drives close; a start-up line says where it listens,
// and where its token file is when it needs one. --library DIR is the
// folder of the user's images and drive folders that the control server
// mounts from; it needs --control. With a library:
//   - a file name without a path separator ("games.img", not "./games.img")
//     names an entry of the library, whether or not the current folder has
//     one of that name; a path is taken as a path;
//   - a drive serving an entry of the library shows its library name;
//   - served slots without a file name stay empty (no default names), and a
//     unit stays served with both its drives empty, so that the control
//     server can mount disks later: the server starts with no image at all;
//   - with no file names at all, the drives of the last run come back from
//     the library's record of mounts (box.h): a name that is gone leaves its
//     drive empty, as a missing image does; a record that cannot be read is
//     reported and the drives start empty.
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
// be created, --library without --control or naming no folder, a control
// server that cannot start (a bad address, a port in use), and a COPY or
// FORMAT that a stop cut short (the shutdown names it). A failing system
// call of the serial line ends the run with status 8 (portfail.h), the port
// put back as found, unless --reconnect waits for a device that went away
// (serve.h).
//
// Index:
//   ServerJoin      what joins the server to its control server (box.h)
//   dyrex_startup   everything before the protocol loop
//   dyrex_shutdown  everything after it; the exit status
//   usage           the server's own two-line usage on standard output
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "disk.h"
#include "port.h"
#include "portfail.h"
#include "repeats.h"
#include "session.h"
#include "version.h"

constexpr int DEVICELEN = NAMELEN; // longest port name taken; a longer one is refused

struct Server;

// What joins the server to a control server: main gives start-up one (box.h)
// before it runs; without one (the tests of start-up alone) no control
// server starts. Start-up and shutdown call it at the points named.
class ServerJoin {
  public:
    virtual ~ServerJoin() = default;
    // A start with a library and no file names: the library name of the
    // medium each slot had at the end of the last run (empty: none) and
    // whether it was write-protected. Says on standard error when the
    // record cannot be read, and then leaves every slot empty.
    virtual void last_mounts(const std::string& library, std::string* names, bool* read_only) = 0;
    // Starts the control server on the drives and port that start-up
    // opened. -1 when it runs; else it said why, and start-up ends with 8.
    virtual int start(Server* srv) = 0;
    // The start-up lines about it (where it listens, the token file).
    virtual void banner(std::FILE* fp) const = 0;
    // Stops it (before the drives close): no command reaches the drives
    // after it returns. Safe to call more than once.
    virtual void stop(Server* srv) = 0;
};

// What main keeps for the whole run.
struct Server {
    char device[DEVICELEN + 1]; // port name, "COM2" by default
    char logfile[NAMELEN + 1];  // log file name, "EPSP.LOG" by default
    const char* mode;           // open mode of the last image file opened
    DISK disks[NDISKS];         // the drive table
    Session session;            // what the protocol loop serves (session.h)
    PORT port;                  // the port's settings as found, put back at shutdown
    int status;                 // 1 once an image file is open (or with a library); -1 otherwise
    bool line_lost;             // the line failed for good (serve.h)
    PortKeep keep;              // the port's name as given, the settings to put back
    Repeats repeats;            // the folding of repeated lines (repeats.h)
    std::string library;        // --library: the library folder; empty: none
    std::string control;        // --control: [ADDRESS:]PORT; empty: no control server
    std::unique_ptr<ServerJoin> join; // the control server's side; null: none (main sets it)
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
