// The command line of dyrexkit: one operation on one image file per run.
//
//   dyrexkit -b|-c|-d|-e|-r|-w [-o path] [-t] [-u user] [-v] [-x level]
//            [disk [file...]]
//   dyrexkit --to-d88 OUT | --to-flat OUT disk, and -b --d88 (convert.h)
//
// Order of a run: options, names, existence and open of the image file, the
// other files, loading the directory (all but the build), the operation,
// close, a one-line report. Options go before the file names. -e, -r and -w
// take several file names (batch.h); a name that cannot be used (too long,
// or a host file that cannot be opened) is reported and left out, and the
// run goes on with the others. --version prints the version of the build.
// Exit status: 0 when the operation succeeded for every file (and for -h,
// -?, --help, --version or a first argument beginning with "/"), 1 when it
// failed for one, 2 when -c found a problem in the directory, 8 for a
// command-line error or a problem with the files before the operation
// started (every name left out). The operations are those of the volume
// library (volume.h); this file reads the options and prints the outcomes.
#include "convert.h"
#include "getopts.h"
#include "image.h"
#include "kit.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "version.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

static constexpr const char* POSITIONALS = "disk [file...]";
static constexpr int PATH_BUF = 261; // file names of up to 260 characters
static constexpr int EXIT_OK = 0;
static constexpr int EXIT_FAILED = 1;
static constexpr int EXIT_PROBLEMS = 2; // -c found a problem
static constexpr int EXIT_USAGE = 8;
static constexpr int MAX_WRITE_USER = 15; // highest user area a write stores into

// The run's command line: the options, the count of errors and the name the
// program was called by.
struct Run {
    KitOptions opts;
    ConvOptions conv;
    int errors = 0;       // command-line errors
    int parse_errors = 0; // of them, words the option parser did not take
    char progname[PATH_BUF] = "";
};

// The letters of the long-only options: not printable, so only their long
// names reach them.
static constexpr int OPT_VERSION = 0x01;
static constexpr int OPT_FORCE = 0x02;
static constexpr int OPT_REPLACE = 0x03;

// The D88 options (convert.h) come after -x; --force, --replace and
// --version are hidden, as -? and -x are, so the usage line stays as it
// was; -h shows them all.
static const char* const optv[] = {
    "h|help",       "-?|",          "b|build",       "c|check",        "d|directory",
    "e|erase",      "o:output",     "r|read",        "t|text",         "u:user",
    "v|verbose",    "w|write",      "-x:debug",      CONV_TO_D88_SPEC, CONV_TO_FLAT_SPEC,
    CONV_D88_SPEC,  CONV_NAME_SPEC, "-\x02|force",   "-\x03|replace",   "-\x01|version",
    nullptr,
};

// One line for each option of optv, in its order, for -h.
static const char* const optv_help[] = {
    "print this help and end",
    "the same",
    "build a new, empty volume in disk",
    "check the directory; status 2: problems found",
    "list the files (-v: and the totals)",
    "erase the CP/M files named (wildcards too)",
    "-r into this file, or folder (DIR/: made)",
    "copy the CP/M files named out (wildcards too)",
    "-r, -w: convert CP/M text and host text",
    "the user area, 0 to 31 (-w: 0 to 15)",
    "-d: totals, D88 name and write protection",
    "copy host files in (HOST=NAME: as NAME)",
    "debug level: traces, sample entries",
    "write disk as a new D88 image",
    "write disk as a new flat image",
    "-b: build the volume as a D88 image",
    "the D88 disk name (-b --d88, --to-d88)",
    "-b, --to-d88, --to-flat: replace a file",
    "-w: replace a CP/M file of the same name",
    "print the version and end",
    nullptr,
};
static_assert(sizeof optv_help == sizeof optv, "one help line per option");

// The help: the usage and one line per option, on standard output.
static void help(const options_t* opts) {
    optusage(opts, POSITIONALS, stdout);
    opthelp(opts, optv_help, stdout);
}

// Short usage for a first argument beginning with "/", on standard output.
static void usage(const char* progname) {
    std::printf("Usage: %s -b|c|d|e|h|r|u #|v|w disk [file].\n", progname);
    std::printf("       Epson Dyrex utility. Version %s.\n", DYREX_VERSION_TEXT);
}

// Decimal value of an option argument: optional sign, then leading digits; no
// digits give 0. Saturates instead of overflowing.
static int decimal(const char* s) {
    while (*s == ' ' || *s == '\t')
        s++;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        s++;
    long value = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        if (value < INT_MAX)
            value = value * 10 + (*s - '0');
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

// Is s a whole decimal number: blanks, an optional sign, then digits only?
static bool is_number(const char* s) {
    while (*s == ' ' || *s == '\t')
        s++;
    if (*s == '-' || *s == '+')
        s++;
    if (*s < '0' || *s > '9')
        return false;
    while (*s >= '0' && *s <= '9')
        s++;
    return *s == '\0';
}

[[nodiscard]] static bool exists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

// Copies a positional name into a PATH_BUF buffer; false when it is too long
// to keep whole.
static bool take_name(char* ot, const char* in) {
    if (std::strlen(in) >= static_cast<std::size_t>(PATH_BUF - 1)) {
        std::fprintf(stderr, "File name %s is longer than %d characters.\n", in, PATH_BUF - 2);
        return false;
    }
    std::strcpy(ot, in);
    return true;
}

// Options go before the file names: every word after the first file name
// that begins with "-" is an error that names it, unless a "--" came before
// it (one that ended the options, or one among the names). Returns how many.
static int options_after_names(const Run& run, int argc, char** argv, int first) {
    if (first >= argc || std::strcmp(argv[first - 1], "--") == 0)
        return 0;
    int found = 0;
    for (int i = first + 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (argv[i][0] == '-') {
            std::fprintf(stderr,
                         "%s: option %s after a file name; options go before the file names.\n",
                         run.progname, argv[i]);
            found++;
        }
    }
    return found;
}

// Gathers the file names after the image name at argv[first + 1] onward,
// leaving out a "--" among them that separates names beginning with a dash.
static std::vector<std::string> gather_names(int argc, char** argv, int first) {
    bool separated = std::strcmp(argv[first - 1], "--") == 0;
    std::vector<std::string> names;
    for (int i = first + 1; i < argc; i++) {
        if (!separated && std::strcmp(argv[i], "--") == 0) {
            separated = true;
            continue;
        }
        names.emplace_back(argv[i]);
    }
    return names;
}

// Does -o name a folder: one that exists, or a name that ends with a folder
// separator (platform/paths.h)?
static bool is_folder(const std::string& path) {
    struct stat st {};
    return (!path.empty() && *host_base_name(path.c_str()) == '\0') ||
           (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// -u's value into *user. false after the message.
static bool take_user(const Run& run, const char* value, int* user) {
    if (!is_number(value)) {
        std::fprintf(stderr, "%s: user number %s is not a number.\n", run.progname, value);
        return false;
    }
    *user = decimal(value);
    if (*user < 0 || *user > 31) {
        std::fprintf(stderr, "%s: user number %s is not in 0 to 31.\n", run.progname, value);
        return false;
    }
    return true;
}

// Acts on one option letter with its argument (null when the parser has
// said that it is missing). -1 to go on, or the exit status for -h and -?.
static int take_option(Run& run, const options_t* opts, int c, const char* value) {
    KitOptions& o = run.opts;
    char path[PATH_BUF];
    switch (c) {
    case 'b': o.b = true; break;
    case 'c': o.c = true; break;
    case 'd': o.d = true; break;
    case 'e': o.e = true; break;
    case 'r': o.r = true; break;
    case 't': o.t = true; break;
    case 'w': o.w = true; break;
    case 'v': o.v = true; break;
    case OPT_FORCE: o.force = true; break;
    case OPT_REPLACE: o.replace = true; break;
    case 'o':
        o.o = true;
        if (value == nullptr)
            run.parse_errors++;
        else if (!take_name(path, value))
            run.errors++;
        else
            o.outpath = path;
        break;
    case 'u':
        o.u = true;
        if (value == nullptr)
            run.parse_errors++;
        else if (!take_user(run, value, &o.user))
            run.errors++;
        break;
    case 'x':
        if (value == nullptr)
            run.parse_errors++;
        else
            o.debug = decimal(value);
        if (o.debug > 0)
            o.x = true;
        break;
    case CONV_TO_D88:
    case CONV_TO_FLAT:
    case CONV_D88:
    case CONV_NAME:
        if (conv_option(run.conv, c, value) != 1) {
            if (value == nullptr)
                run.parse_errors++;
            else
                run.errors++;
        }
        break;
    case 'h':
    case '?':
        help(opts);
        return EXIT_OK;
    case OPT_VERSION:
        std::printf("%s version %s.\n", run.progname, DYREX_VERSION);
        return EXIT_OK;
    default:
        run.parse_errors++;
        break;
    }
    return -1;
}

// Reads the options. -1 to go on, or the exit status for -h and -?.
static int read_options(Run& run, options_t* opts, int argc, char** argv) {
    const char* value = nullptr;
    int c;
    while ((c = getopts(opts, argc - 1, argv + 1, &value)) != 0)
        if (const int done = take_option(run, opts, c, value); done >= 0)
            return done;
    return -1;
}

// Counts and reports the errors of the options taken together: no operation
// or more than one, a user area that -w does not store into, -o or -t with
// an operation they do not serve, and a -o file for more than one file.
static void check_options(Run& run, const std::vector<std::string>& names) {
    const KitOptions& o = run.opts;
    const int operations =
        o.b + o.c + o.d + o.e + o.r + o.w + conv_operations(run.conv);
    if (operations == 0) {
        std::fprintf(stderr, "%s: no option given.\n", run.progname);
        run.errors++;
    } else if (operations > 1) {
        std::fprintf(stderr, "%s: more than one operation selected.\n", run.progname);
        run.errors++;
    }
    run.errors += conv_errors(run.conv, run.progname, o.b);
    // CP/M 2.2 on the PX-8 reaches user areas 0 to 15 only; files in the
    // others can be listed, read and erased, but none is stored there.
    if (o.w && o.user > MAX_WRITE_USER) {
        std::fprintf(stderr, "%s: -w stores files in user areas 0 to %d only.\n", run.progname,
                     MAX_WRITE_USER);
        run.errors++;
    }
    if (o.o && !o.r) {
        std::fprintf(stderr, "%s: -o goes with -r only.\n", run.progname);
        run.errors++;
    }
    if (o.t && !o.r && !o.w) {
        std::fprintf(stderr, "%s: -t goes with -r and -w only.\n", run.progname);
        run.errors++;
    }
    if (o.replace && !o.w) {
        std::fprintf(stderr, "%s: --replace goes with -w only.\n", run.progname);
        run.errors++;
    }
    if (o.force && !o.b && conv_operations(run.conv) == 0) {
        std::fprintf(stderr, "%s: --force goes with -b, --to-d88 and --to-flat only.\n",
                     run.progname);
        run.errors++;
    }
    if (o.o && o.r && !o.outpath.empty() && !is_folder(o.outpath) &&
        (names.size() > 1 ||
         (names.size() == 1 && std::strpbrk(names[0].c_str(), "*?") != nullptr))) {
        std::fprintf(stderr, "%s: %s is not a folder, so -o takes one CP/M file name.\n",
                     run.progname, o.outpath.c_str());
        run.errors++;
    }
}

// Leaves out of names each name that fails keep (which reports why). false
// when names were given and none is left.
template <typename Keep>
static bool keep_names(std::vector<std::string>& names, Keep keep) {
    const std::size_t given = names.size();
    std::vector<std::string> kept;
    for (const std::string& n : names)
        if (keep(n))
            kept.push_back(n);
    names = std::move(kept);
    return given == 0 || !names.empty();
}

// A file name of more than 259 characters is refused whole.
static bool name_fits_buffer(const std::string& name) {
    if (name.size() >= static_cast<std::size_t>(PATH_BUF - 1)) {
        std::fprintf(stderr, "File name %s is longer than %d characters.\n", name.c_str(),
                     PATH_BUF - 2);
        return false;
    }
    return true;
}

// The host part of a -w name: before a "=NAME" that names the CP/M file.
static std::string host_part(const std::string& name) {
    const std::size_t eq = name.rfind('=');
    struct stat st {};
    if (eq == std::string::npos || eq == 0 || eq + 1 == name.size() ||
        stat(name.c_str(), &st) == 0)
        return name;
    return name.substr(0, eq);
}

// The names the operations keep are CP/M names, or base names of host
// files for the write: one they cannot hold is refused before anything is
// opened.
static bool name_fits(const KitOptions& o, const std::string& name) {
    const std::string host = o.w ? host_part(name) : name;
    const char* base = o.w ? host_base_name(host.c_str()) : host.c_str();
    if (std::strlen(base) > static_cast<std::size_t>(NAME_BUF - 1)) {
        std::fprintf(stderr, "File name %s is longer than %d characters.\n", base, NAME_BUF - 1);
        return false;
    }
    return true;
}

// Takes the image name (when one was given) into dskfile and leaves out the
// file names that the operations cannot hold. false after the message of a
// name that ends the run.
static bool settle_names(const Run& run, const char* image, char* dskfile,
                         std::vector<std::string>& names) {
    if (image != nullptr && !take_name(dskfile, image))
        return false;
    if (!keep_names(names, name_fits_buffer))
        return false;
    if (dskfile[0] == '\0') {
        std::fprintf(stderr, "No disk file name given.\n");
        return false;
    }
    return keep_names(names, [&run](const std::string& n) { return name_fits(run.opts, n); });
}

// Can the host file that a write copies in be opened?
static bool input_opens(const std::string& name) {
    const std::string host = host_part(name);
    FILE* fp_bin = std::fopen(host.c_str(), "rb");
    if (fp_bin == nullptr) {
        std::fprintf(stderr, "Cannot open binary file %s: %s.\n", host.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::fclose(fp_bin);
    return true;
}

// Holds an existing image that a conversion will write anew before it is
// emptied, by a stream that stays open for the run. false after the
// message when it is in use.
static bool hold_before_overwrite(const char* name, std::FILE** held) {
    if (!exists(name))
        return true;
    *held = std::fopen(name, "rb");
    if (*held == nullptr)
        return true;
    switch (img_lock(*held, 1)) {
    case 0:
        std::fprintf(stderr,
                     "Disk file %s is in use: a drive server is serving it; stop it first.\n",
                     name);
        return false;
    case 1:
        return true;
    default:
        std::fprintf(stderr,
                     "Disk file %s cannot be locked (%s); make sure no drive server serves it.\n",
                     name, std::strerror(errno));
        return true;
    }
}

// A folder is no image, but dyrex serves one as a drive of its own. false
// after the message when dskfile is a folder.
static bool not_a_folder(const char* dskfile) {
    struct stat st {};
    if (stat(dskfile, &st) != 0 || !S_ISDIR(st.st_mode))
        return true;
    std::fprintf(stderr,
                 "Disk file %s is a folder; dyrexkit works on image files only. To serve "
                 "the folder's files to the PX-8, give it to dyrex as a drive: dyrex %s.\n",
                 dskfile, dskfile);
    return false;
}

// -o DIR/ for a folder that is not there yet: it is made (its parent must
// exist). false after the message.
static bool make_output_folder(const KitOptions& o) {
    if (!o.o || !o.into_folder || exists(o.outpath.c_str()))
        return true;
    std::error_code ec;
    if (std::filesystem::create_directory(o.outpath, ec))
        return true;
    std::fprintf(stderr, "Cannot make the output folder %s: %s.\n", o.outpath.c_str(),
                 ec.message().c_str());
    return false;
}

// Runs the selected operation on the open volume: 1 when it succeeded for
// every file, -1 when it failed, 0 when -c found problems.
static int operate(vol::Volume& v, const std::vector<std::string>& names, const KitOptions& o) {
    if (o.c) {
        unsigned found = 0;
        const vol::Outcome out = vol::check(v, &found);
        show(out, stdout);
        show(vol::size_check(v), stdout);
        return out.ok ? 1 : found != 0 ? 0 : -1;
    }
    if (o.d) {
        print_listing(v, o);
        return 1;
    }
    if (o.e)
        return run_erases(v, names, o) ? 1 : -1;
    if (o.r)
        return run_reads(v, names, o) ? 1 : -1;
    return run_writes(v, names, o) ? 1 : -1;
}

// The build: a new volume in dskfile. The exit status.
static int build_image(const Run& run, const char* dskfile) {
    const KitOptions& o = run.opts;
    if (!o.force && exists(dskfile)) {
        std::fprintf(stderr, "Disk file %s already exists; give --force to replace it.\n",
                     dskfile);
        return EXIT_USAGE;
    }
    vol::BuildOptions bo;
    bo.d88 = run.conv.build_d88;
    bo.disk_name = run.conv.disk_name != nullptr ? run.conv.disk_name : "";
    bo.samples = o.x ? o.debug : 0;
    bo.overwrite = o.force;
    const vol::Outcome out = vol::create(dskfile, bo);
    if (out.refused) {
        show(out, stderr);
        return EXIT_USAGE;
    }
    show(out, stdout);
    std::printf("Command %s.\n", out.ok ? "succeeded" : "failed");
    return out.ok ? EXIT_OK : EXIT_FAILED;
}

// A conversion of dskfile. The exit status.
static int convert_image(const Run& run, const char* dskfile) {
    std::FILE* held = nullptr;
    const char* out = conv_output(run.conv);
    if (out != nullptr && !hold_before_overwrite(out, &held)) {
        if (held != nullptr)
            std::fclose(held);
        return EXIT_USAGE;
    }
    vol::Volume v;
    const vol::Outcome opened = vol::attach(v, dskfile, vol::Access::read);
    show(opened, stderr);
    int status = -1;
    if (opened.ok)
        status = conv_run(run.conv, v.fp, dskfile);
    if (held != nullptr)
        std::fclose(held);
    if (!opened.ok)
        return EXIT_USAGE;
    if (!vol::close(v).ok)
        status = -1;
    std::printf("Command %s.\n", status == 1 ? "succeeded" : "failed");
    return status == 1 ? EXIT_OK : EXIT_FAILED;
}

// -e, -r, -w, -c and -d on dskfile. The exit status.
static int work_on_image(Run& run, const char* dskfile, std::vector<std::string>& names,
                         std::size_t given) {
    KitOptions& o = run.opts;
    const bool per_file = o.e || o.r || o.w;
    vol::Volume v;
    v.debug = o.debug;
    const vol::Access access = o.e || o.w ? vol::Access::write : vol::Access::read;
    const vol::Outcome opened = vol::attach(v, dskfile, access);
    show(opened, stderr);
    if (!opened.ok)
        return EXIT_USAGE;
    if (per_file && given == 0) {
        std::fprintf(stderr, "No binary file given.\n");
        return EXIT_USAGE;
    }
    if (o.w && !keep_names(names, input_opens))
        return EXIT_USAGE;
    o.into_folder = o.o && is_folder(o.outpath);
    if (o.r && !make_output_folder(o))
        return EXIT_USAGE;
    const vol::Outcome loaded = vol::init(v);
    show(loaded, stderr);
    if (!loaded.ok)
        return EXIT_USAGE;
    int status = operate(v, names, o);
    if (names.size() < given)
        status = -1; // a name left out above failed
    if (!vol::close(v).ok)
        status = -1;
    std::printf("Command %s.\n", status == 1 ? "succeeded" : "failed");
    return status == 1 ? EXIT_OK : status == 0 ? EXIT_PROBLEMS : EXIT_FAILED;
}

int main(int argc, char** argv) {
    Run run;
    char dskfile[PATH_BUF] = "PX8DSK.000";

    host_program_name(run.progname, sizeof run.progname, argc > 0 ? argv[0] : nullptr, "dyrexkit");

    options_t* opts = optinit(run.progname, optv);
    if (argc > 1 && argv[1][0] == '/') {
        usage(run.progname);
        opthelp(opts, optv_help, stdout);
        optfree(opts);
        return EXIT_OK;
    }
    const int done = read_options(run, opts, argc, argv);
    if (done >= 0) {
        optfree(opts);
        return done;
    }
    // A word the parser did not take has had its message: the rest of the
    // line is not judged, and the hint says where the options are.
    if (run.parse_errors > 0) {
        std::fprintf(stderr, "Run %s -h for the options.\n", run.progname);
        optfree(opts);
        return EXIT_USAGE;
    }
    const int first = getoptind(opts) + 1;
    const bool have_name = first < argc;
    run.errors += options_after_names(run, argc, argv, first);
    std::vector<std::string> names = have_name ? gather_names(argc, argv, first)
                                               : std::vector<std::string>{};
    check_options(run, names);
    if (run.errors > 0) {
        if (!have_name)
            std::fprintf(stderr, "%s: no filenames given.\n", run.progname);
        optusage(opts, POSITIONALS, stderr);
        optfree(opts);
        return EXIT_USAGE;
    }
    optfree(opts);

    const KitOptions& o = run.opts;
    if (!(o.e || o.r || o.w))
        names.clear();
    const std::size_t given = names.size();
    if (!settle_names(run, have_name ? argv[first] : nullptr, dskfile, names))
        return EXIT_USAGE;
    if (int rc = conv_check(run.conv, dskfile, o.force); rc != -1)
        return rc;
    if (!not_a_folder(dskfile))
        return EXIT_USAGE;
    if (conv_operations(run.conv) != 0)
        return convert_image(run, dskfile);
    if (o.b)
        return build_image(run, dskfile);
    return work_on_image(run, dskfile, names, given);
}
