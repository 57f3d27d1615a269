// Start-up of the drive server: options, drive table, image files, serial
// port, log file and banners (see startup.h).
#include "startup.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "command.h"
#include "drive.h"
#include "epsp.h"
#include "fdc.h"
#include "folder.h"
#include "getopts.h"
#include "image.h"
#include "platform/identity.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "portfail.h"
#include "portname.h"

namespace {

// The letter of --version: not printable, so only its long name reaches it.
constexpr int OPT_VERSION = 0x01;

// The letter of --reconnect, a long-only option too.
constexpr int OPT_RECONNECT = 0x02;

// The letters of --library and --control, long-only options with an argument.
constexpr int OPT_LIBRARY = 0x03;
constexpr int OPT_CONTROL = 0x04;

// The option table: letter, kind and long name; a leading "-" hides the
// option from the usage line.
const char* const optv[] = {"h|help",    "-?|",         "-l:logfile",   "p:port",
                            "r:readonly", "s|speed",     "t|text",       "u:unit",
                            "v|verbose", "-x:debug",    "\x02|reconnect", "\x03:library",
                            "\x04:control", "-\x01|version", nullptr};

// One line for each option of optv, in its order, for -h.
const char* const optv_help[] = {"print this help and end",
                                 "the same",
                                 "the log file of -x 3 and up (EPSP.LOG)",
                                 "the serial port (COM2 unless given)",
                                 "write-protect drives: 1 d:, 2 e:, 4 f:, 8 g:",
                                 "run the line at 4800 bits/s, not 38400",
                                 "folder drives: convert text files both ways",
                                 "serve unit 1 (d: e:) or unit 2 (f: g:) only",
                                 "report every request the PX-8 makes",
                                 "debug level 1 to 12: traces (6: every block)",
                                 "wait for a port that went away, then go on",
                                 "the folder of images and drive folders to mount from",
                                 "serve the control API on [ADDRESS:]PORT (loopback)",
                                 "print the version and end",
                                 nullptr};
static_assert(sizeof optv_help == sizeof optv, "one help line per option");

constexpr const char* OPERANDS = "[disk files...]";

// Copies at most `limit` characters of `text` into `buffer` (limit + 1 bytes).
void copy_name(char* buffer, const char* text, int limit) {
    std::snprintf(buffer, static_cast<std::size_t>(limit) + 1, "%s", text);
}

// The highest debug level; from it on no image file is touched.
constexpr long DBG_HIGHEST = DBG_NOFILES;

// The number at the start of `text`, read as atoi reads it (text that is no
// number reads as 0), but held within [INT_MIN, INT_MAX] instead of
// wrapping, so that a huge value cannot pass for a small one.
int leading_number(const char* text) {
    long value = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// The word of the command line that does not belong after the file names:
// one that begins with "-" after the first of them, unless "--" ended the
// options. Null when there is none.
const char* option_after_names(int argc, char** argv, int first_operand) {
    if (first_operand > 1 && std::strcmp(argv[first_operand - 1], "--") == 0)
        return nullptr;
    for (int i = first_operand + 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return nullptr; // the names after it may begin with "-"
        if (argv[i][0] == '-')
            return argv[i];
    }
    return nullptr;
}

// Takes a "--" among the file names out of the operands: it only marks that
// the names after it may begin with "-". *argc shrinks by one when it did.
void drop_name_separator(int* argc, char** argv, int first_operand) {
    if (first_operand > 1 && std::strcmp(argv[first_operand - 1], "--") == 0)
        return;
    for (int i = first_operand + 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            for (int k = i; k + 1 < *argc; ++k)
                argv[k] = argv[k + 1];
            --*argc;
            return;
        }
    }
}

// -x: the debug level; above the highest one writes would be dropped unasked.
// A missing level counts in `parse_errors`.
void take_debug_level(const char* optarg, int& parse_errors) {
    if (optarg == nullptr) {
        parse_errors++;
        return;
    }
    if (std::strtol(optarg, nullptr, 10) > DBG_HIGHEST) {
        std::fprintf(stderr, "%s: debug level %s is too high; the highest is %ld.\n", progname,
                     optarg, DBG_HIGHEST);
        errors++;
        return;
    }
    dbglvl = leading_number(optarg);
    if (dbglvl > 0)
        opt_x = 1;
}

// Takes option `c` with its argument. Returns -1 to go on, else the exit
// status (0 after -h, -? and --version, their text printed); an error is
// counted in `errors`, an option the parser did not take (an unknown one, a
// missing argument: its message printed) in `parse_errors`.
int take_option(SERVER* srv, const options_t* opts, int c, const char* optarg, int& parse_errors) {
    switch (c) {
    case 'h':
    case '?':
        optusage(opts, OPERANDS, stdout);
        opthelp(opts, optv_help, stdout);
        return 0;
    case OPT_VERSION:
        std::printf("%s version %s.\n", progname, DYREX_VERSION);
        return 0;
    case 'l':
        if (optarg == nullptr) {
            parse_errors++;
        } else if (std::strlen(optarg) > std::size_t(NAMELEN)) {
            // Cut short, the name could empty another file.
            std::fprintf(stderr, "Log file name %s is longer than %d characters.\n", optarg,
                         NAMELEN);
            errors++;
        } else {
            copy_name(srv->logfile, optarg, NAMELEN);
        }
        break;
    case 'p':
        if (optarg == nullptr) {
            parse_errors++;
        } else if (std::strlen(optarg) > std::size_t(DEVICELEN)) {
            // Cut short, the name could reach another device.
            std::fprintf(stderr, "Port name %s is longer than %d characters.\n", optarg,
                         DEVICELEN);
            errors++;
        } else {
            copy_name(srv->device, optarg, DEVICELEN);
        }
        break;
    case 'r': {
        int mask = optarg == nullptr ? 0 : leading_number(optarg);
        if (mask < 1 || mask > 15) {
            errors++;
            break;
        }
        for (int k = 0; k < NDISKS; ++k)
            if (mask & (1 << k))
                srv->disks[k].dsk_roflg = 1;
        opt_r = 1;
        break;
    }
    case 's':
        opt_s = 1;
        break;
    case 't':
        opt_t = 1;
        break;
    case OPT_RECONNECT:
        opt_reconnect = 1;
        break;
    case OPT_LIBRARY:
    case OPT_CONTROL:
        if (optarg == nullptr) {
            parse_errors++;
        } else if (*optarg == '\0') {
            const bool library = c == OPT_LIBRARY;
            std::fprintf(stderr, "%s: --%s needs %s.\n", progname, library ? "library" : "control",
                         library ? "a folder" : "[ADDRESS:]PORT");
            errors++;
        } else {
            (c == OPT_LIBRARY ? srv->library : srv->control) = optarg;
        }
        break;
    case 'u': {
        int unit = optarg == nullptr ? 0 : leading_number(optarg);
        if (unit == 1) {
            srv->disks[2].dsk_unit = srv->disks[3].dsk_unit = -1;
        } else if (unit == 2) {
            srv->disks[0].dsk_unit = srv->disks[1].dsk_unit = -1;
        } else {
            errors++;
        }
        break;
    }
    case 'v':
        opt_v = 1;
        break;
    case 'x':
        take_debug_level(optarg, parse_errors);
        break;
    default: // unknown letter or long name, ambiguous abbreviation
        parse_errors++;
        break;
    }
    return -1;
}

// Reads the options. Returns -1 to go on, else the exit status.
int read_options(SERVER* srv, int argc, char** argv, int* first_operand) {
    options_t* opts = optinit(argv[0], optv);
    const char* optarg = nullptr;
    int parse_errors = 0;
    int c;
    while ((c = getopts(opts, argc - 1, argv + 1, &optarg)) != 0) {
        if (const int rc = take_option(srv, opts, c, optarg, parse_errors); rc != -1) {
            optfree(opts);
            return rc;
        }
    }
    // The parser has said what it did not take; the rest of the line is
    // not judged, and the hint says where the options are.
    if (parse_errors != 0) {
        std::fprintf(stderr, "Run %s -h for the options.\n", progname);
        optfree(opts);
        return 8;
    }
    *first_operand = getoptind(opts) + 1;
    // An option after the file names would be taken for an image name.
    if (const char* word = option_after_names(argc, argv, *first_operand)) {
        std::fprintf(stderr, "%s: option %s after a file name; options go before the file names.\n",
                     progname, word);
        errors++;
    }
    if (errors != 0) {
        optusage(opts, OPERANDS, stderr);
        optfree(opts);
        return 8;
    }
    optfree(opts);
    return -1;
}

// Refuses an image name that its slot's buffer would cut short, since the
// shorter name could open and write another file. Checks the operands the
// served slots will take. Returns -1 when all fit, else the exit status 8.
int operands_fit(const SERVER* srv, int argc, char** argv, int operand) {
    for (int j = 0; j < NDISKS && operand < argc; ++j) {
        if (srv->disks[j].dsk_unit == -1)
            continue;
        const char* name = argv[operand++];
        if (std::strlen(name) > std::size_t(NAMELEN)) {
            std::fprintf(stderr, "Disk file name %s is longer than %d characters.\n", name,
                         NAMELEN);
            return 8;
        }
    }
    return -1;
}

// Gives the served slots their files: operands first, then default names.
// given[j] says whether slot j took an operand.
void name_slots(SERVER* srv, int argc, char** argv, int operand, bool* given) {
    if (opt_v)
        std::printf("Attempting to access disk file(s)");
    for (int j = 0; j < NDISKS; ++j) {
        DISK& d = srv->disks[j];
        given[j] = d.dsk_unit != -1 && operand < argc;
        if (given[j]) {
            (void)disk_set_name(d, argv[operand++]); // operands_fit took its length
            if (opt_v)
                std::printf(" %s", d.dsk_name);
        } else {
            d.dsk_name = nullptr;
        }
    }
    if (opt_v)
        std::printf(".\n");

    for (int j = 0; j < NDISKS; ++j) {
        DISK& d = srv->disks[j];
        if (d.dsk_unit != -1 && d.dsk_name == nullptr) {
            char name[24];
            std::snprintf(name, sizeof name, "PX8DSK.00%d", j);
            (void)disk_set_name(d, name);
        }
    }
    if (opt_v) {
        std::printf("Set of default disk files:\n");
        showdisks(stdout, srv->disks);
    }
}

// Whether a file name of the command line names an entry of the library:
// one without a path separator, other than "." and "..".
bool library_entry_name(const char* name) {
    if (*name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
#if defined(_WIN32)
    return std::strpbrk(name, "/\\:") == nullptr;
#else
    return std::strchr(name, '/') == nullptr;
#endif
}

// The path of entry `name` of the library.
std::string library_path(const std::string& library, const std::string& name) {
    const char last = library.back();
#if defined(_WIN32)
    const bool separated = last == '/' || last == '\\';
#else
    const bool separated = last == '/';
#endif
    return library + (separated ? "" : "/") + name;
}

// Checks --library and --control together. -1 to go on, else the exit
// status 8 (said).
int check_library(const SERVER* srv) {
    if (!srv->library.empty() && srv->control.empty()) {
        std::fprintf(stderr,
                     "%s: --library needs --control [ADDRESS:]PORT: the disks of the library are "
                     "mounted through the control server.\n",
                     progname);
        return 8;
    }
    if (srv->library.empty())
        return -1;
    struct stat st;
    if (::stat(srv->library.c_str(), &st) != 0) {
        std::fprintf(stderr, "Library folder %s cannot be used: %s.\n", srv->library.c_str(),
                     std::strerror(errno));
        return 8;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr,
                     "Library %s is not a folder; give --library the folder of your images.\n",
                     srv->library.c_str());
        return 8;
    }
    return -1;
}

// Points the file names of the command line that name an entry of the
// library at its path, kept in *paths.
void operands_from_library(const SERVER* srv, int argc, char** argv, int operand,
                           std::vector<std::string>* paths) {
    paths->reserve(static_cast<std::size_t>(argc)); // no move of the text argv points at
    for (int i = operand; i < argc; ++i) {
        if (!library_entry_name(argv[i]))
            continue;
        paths->push_back(library_path(srv->library, argv[i]));
        argv[i] = paths->back().data();
    }
}

// With a library: the served slots take the file names of the command line
// in order and no default names. Without file names the library's record
// of the last run names the slots (write-protected where they were).
// given[j] says whether slot j has a name, which is then always reported
// when it cannot be served. -1 to go on, else the exit status 8.
int library_slots(SERVER* srv, int argc, char** argv, int operand, bool* given) {
    std::string names[NDISKS];
    bool read_only[NDISKS] = {};
    if (operand >= argc)
        srv->join->last_mounts(srv->library, names, read_only);
    for (int j = 0; j < NDISKS; ++j) {
        DISK& d = srv->disks[j];
        d.dsk_name = nullptr;
        given[j] = false;
        if (d.dsk_unit == -1)
            continue;
        std::string path;
        if (operand < argc)
            path = argv[operand++];
        else if (!names[j].empty())
            path = library_path(srv->library, names[j]);
        if (path.empty())
            continue;
        if (path.size() > std::size_t(NAMELEN)) {
            std::fprintf(stderr, "Disk file name %s is longer than %d characters.\n", path.c_str(),
                         NAMELEN);
            return 8;
        }
        (void)disk_set_name(d, path.c_str()); // its length taken above
        given[j] = true;
        if (read_only[j]) {
            d.dsk_roflg = 1;
            opt_r = 1;
        }
    }
    if (opt_v) {
        std::printf("Disk files of the library:\n");
        showdisks(stdout, srv->disks);
    }
    return -1;
}

// The drives that serve an entry of the library show its name.
void library_names(SERVER* srv) {
    namespace fs = std::filesystem;
    for (int j = 0; j < NDISKS; ++j) {
        const DISK& d = srv->disks[j];
        if (!disk_present(d))
            continue;
        const fs::path path(d.dsk_name);
        const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
        std::error_code ec;
        char(&library_name)[NAMELEN + 1] = srv->session.activity[j].library_name;
        if (fs::equivalent(parent, fs::path(srv->library), ec) && !ec)
            std::snprintf(library_name, sizeof library_name, "%s", path.filename().string().c_str());
    }
}

// Opens the image file of every named slot. Sets srv->status to 1 once one
// is open.
void open_images(SERVER* srv, const bool* given) {
    srv->status = -1;
    for (int j = 0; j < NDISKS; ++j) {
        DISK& d = srv->disks[j];
        if (d.dsk_name == nullptr)
            continue;
        srv->mode = !(opt_r && d.dsk_roflg) ? "rb+" : "rb";
        if (drive_open(srv->disks, j, given[j]) == 1) {
            srv->status = 1;
            if (d.dsk_roflg)
                srv->mode = "rb";
        }
    }
}

// Refuses a log file that is one of the open images under any name (a
// link, another path): its "w" would empty the image. Returns -1 to go on,
// else the exit status 8.
int refuse_log_on_image(const SERVER* srv) {
    HostFileId log{};
    if (dbglvl < DBG_LOGFILE || !host_id_of_name(srv->logfile, &log))
        return -1;
    for (int j = 0; j < NDISKS; ++j) {
        const DISK& d = srv->disks[j];
        HostFileId image{};
        if (d.dsk_fp != nullptr && host_id_of_stream(d.dsk_fp, &image) &&
            host_same_file(image, log)) {
            std::fprintf(stderr, "Log file %s is the disk file %s of drive %c:.\n", srv->logfile,
                         d.dsk_name, 'd' + j);
            return 8;
        }
    }
    return -1;
}

// Opens the serial port, keeps its settings and sets it up. Returns -1 to go
// on, else the exit status 8 (a failing system call reported, the port
// given up).
int open_port(SERVER* srv) {
    if (opt_v)
        std::printf("Attempting to open serial port named %s.\n", srv->device);
    std::fflush(stdout);
    port_named(srv->keep, srv->device);
    if (os2open(srv->device, &dev_hnd) == -1) {
        if (port_failure()->call != nullptr) {
            port_report(srv->keep, stdout);
            sys_console_restore();
            return 8;
        }
        std::fprintf(stderr, "Cannot identify name %s.\n", srv->device);
        std::fprintf(stderr, "Port open failed for %s.\n", srv->device);
        std::fprintf(stderr, "%s\n", port_name_hint(PORT_NAMING_HOST));
        return 8;
    }
    if (os2getparm(dev_hnd, &srv->port) == -1) {
        port_report(srv->keep, stdout);
        port_give_up(srv->keep);
        sys_console_restore();
        return 8;
    }
    // Restoring the snapshot leaves DTR and RTS off.
    srv->port.modemstatus.fbModemOn = 0x00;
    srv->port.modemstatus.fbModemOff = 0xFC;
    port_keep(srv->keep, &srv->port);
    if (os2init(dev_hnd, opt_s ? 4800 : 38400) == -1) {
        port_report(srv->keep, stdout);
        port_give_up(srv->keep);
        sys_console_restore();
        return 8;
    }
    return -1;
}

// Creates the log file and writes its header line. Returns -1 to go on, else
// the exit status.
int open_log(SERVER* srv) {
    if (dbglvl < DBG_LOGFILE)
        return -1;
    fp_log = std::fopen(srv->logfile, "w");
    if (fp_log == nullptr) {
        std::fprintf(stderr, "Cannot open log file %s.\n", srv->logfile);
        // The port is already set up for EPSP: leave it as it was found.
        (void)port_release(srv->keep);
        return 8;
    }
    std::time_t now = std::time(nullptr);
    char when[32];
    std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", std::localtime(&now));
    if (when[8] == '0') // the day padded with a space, as %e would (Windows' C library lacks it)
        when[8] = ' ';
    std::fprintf(fp_log, "============ %s ============\n", when);
    std::fflush(fp_log);
    return -1;
}

// The port's own line: which device the name reached, at which speed; under
// -v whether the driver hands bytes on without delay.
static void port_banner(const SERVER* srv) {
    const unsigned rate = opt_s ? 4800 : 38400;
    if (std::strcmp(port_device(), srv->device) == 0)
        std::printf("Port %s, %u bits/s, 8N1.\n", srv->device, rate);
    else
        std::printf("Port %s is %s, %u bits/s, 8N1.\n", srv->device, port_device(), rate);
    if (opt_v) {
        const char* why = "";
        if (port_low_latency(&why) == 1)
            std::printf("Port %s is in low-latency mode.\n", srv->device);
        else
            std::printf("Port %s has no low-latency mode (%s).\n", srv->device, why);
    }
}

void banners(SERVER* srv) {
    std::printf("Starting Dyrex on %s.\n", srv->device);
    std::printf("Version %s.\n", DYREX_VERSION_TEXT);
    port_banner(srv);
    if (!opt_v)
        showdisks(stdout, srv->disks);
    if (srv->join != nullptr && !srv->control.empty())
        srv->join->banner(stdout);
    if (opt_x) {
        std::printf("Debug level is %d, logfile %s.\n", dbglvl,
                    fp_log != nullptr ? srv->logfile : "none");
        std::printf("Press digits for a menu, any other key to quit.\n");
    } else {
        std::printf("Press any key to quit.%c", opt_v ? '\n' : ' ');
    }
}

// Every setting from its default, the drive table without names; the
// command line then sets each once.
void start_from_defaults(SERVER* srv, int argc, char** argv) {
    options = Options{};
    trace_settings = TraceSettings{};
    srv->repeats = Repeats{};
    trace_settings.repeats = &srv->repeats;
    host_program_name(progname, sizeof progname, argc > 0 ? argv[0] : nullptr, "dyrex");
    copy_name(srv->logfile, "EPSP.LOG", NAMELEN);
    copy_name(srv->device, "COM2", DEVICELEN);
    srv->mode = "rb+";
    srv->status = -1;
    srv->line_lost = false;
    srv->library.clear();
    srv->control.clear();
    srv->session.disks = srv->disks;
    srv->keep = PortKeep{};
    for (int j = 0; j < NDISKS; ++j) {
        srv->disks[j] = DISK{j < 2 ? FDD1 : FDD2, 0, nullptr, nullptr};
        (void)disk_set_name(srv->disks[j], "");
    }
}

// Switches off the drives that have no name (without a library, where a
// drive can be given a disk later, every drive stays served). -1 when some
// drive is named or a library serves, else 8 after the message.
int switch_off_unnamed(SERVER* srv, bool library) {
    bool named = library;
    for (DISK& d : srv->disks) {
        if (d.dsk_name == nullptr && !library)
            d.dsk_unit = -1;
        else if (d.dsk_name != nullptr)
            named = true;
    }
    if (!named) {
        std::fprintf(stderr, "No disk file name given.\n");
        return 8;
    }
    return -1;
}

} // namespace

void usage() {
    std::printf("Usage: %s [-h] [-p port] [-r #] [-s] [-u #] [-v] [disk files...]\n", progname);
    std::printf("       Epson Dyrex. Version %s.\n", DYREX_VERSION_TEXT);
}

int dyrex_startup(SERVER* srv, int argc, char** argv) {
    start_from_defaults(srv, argc, argv);

    // "/?", "/h" and the like ask for the short usage. On this system a
    // slash also opens every absolute path, so an existing file is served.
    struct stat st;
    if (argc > 1 && argv[1][0] == '/' && ::stat(argv[1], &st) != 0) {
        usage();
        return 0;
    }
    argv[0] = progname;
    int operand = argc;
    if (int rc = read_options(srv, argc, argv, &operand); rc != -1)
        return rc;
    drop_name_separator(&argc, argv, operand);
    if (int rc = check_library(srv); rc != -1)
        return rc;
    // With a library a unit stays served without images: the control
    // server mounts them later.
    const bool library = !srv->library.empty();
    std::vector<std::string> library_paths;
    if (library)
        operands_from_library(srv, argc, argv, operand, &library_paths);

    if (int rc = operands_fit(srv, argc, argv, operand); rc != -1)
        return rc;
    bool given[NDISKS] = {};
    if (!library)
        name_slots(srv, argc, argv, operand, given);
    else if (int rc = library_slots(srv, argc, argv, operand, given); rc != -1)
        return rc;
    if (int rc = switch_off_unnamed(srv, library); rc != -1)
        return rc;

    open_images(srv, given);
    // A unit with no image in either drive is not served.
    for (int base = 0; base < NDISKS && !library; base += 2)
        if (srv->disks[base].dsk_name == nullptr && srv->disks[base + 1].dsk_name == nullptr)
            srv->disks[base].dsk_unit = srv->disks[base + 1].dsk_unit = -1;
    if (opt_v) {
        std::printf("Set of available disk files:\n");
        showdisks(stdout, srv->disks);
    }
    if (srv->status == -1 && !library) {
        std::printf("No local disks available.\n");
        return 8;
    }
    if (library) {
        library_names(srv);
        srv->status = 1; // it serves, images or not
    }
    if (int rc = refuse_log_on_image(srv); rc != -1)
        return rc;

    // Signals and the console keyboard are taken over before the port is
    // touched, so a stop request always ends in the shutdown that restores it.
    sys_console_open();
    if (int rc = open_port(srv); rc != -1)
        return rc;
    if (int rc = open_log(srv); rc != -1)
        return rc;
    // The control server starts on the drives and the port as they are
    // now; when it cannot, the port is put back as it was found.
    if (srv->join != nullptr && !srv->control.empty() && srv->join->start(srv) != -1) {
        (void)port_release(srv->keep);
        sys_console_restore();
        return 8;
    }
    banners(srv);
    std::fflush(nullptr);
    return -1;
}
