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
// failed for one, 8 for a command-line error or a problem with the files
// before the operation started (every name left out).
#include "batch.h"
#include "convert.h"
#include "cpm.h"
#include "getopts.h"
#include "image.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "version.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>

static constexpr const char* POSITIONALS = "disk [file...]";
static constexpr int PATH_BUF = 261; // file names of up to 260 characters
static constexpr int EXIT_OK = 0;
static constexpr int EXIT_FAILED = 1;
static constexpr int EXIT_USAGE = 8;
static constexpr int MAX_WRITE_USER = 15; // highest user area a write stores into

static int opt_b, opt_c, opt_d, opt_e, opt_o, opt_r, opt_w, opt_v;
static int errors;
static char progname[PATH_BUF];
static char outpath[PATH_BUF]; // -o: the output file or folder of -r
static MAPS maps;

// The letter of --version: not printable, so only its long name reaches it.
static constexpr int OPT_VERSION = 0x01;

// The D88 options (convert.h) come after -x; --version is hidden, as -? and
// -x are, so the usage line stays as it was.
static const char* const optv[] = {
    "h|help",      "-?|",          "b|build",       "c|check",        "d|directory",
    "e|erase",     "o:output",     "r|read",        "t|text",         "u:user",
    "v|verbose",   "w|write",      "-x:debug",      CONV_TO_D88_SPEC, CONV_TO_FLAT_SPEC,
    CONV_D88_SPEC, CONV_NAME_SPEC, "-\x01|version", nullptr,
};

// Short usage, on standard output.
static void usage() {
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

static bool exists(const char* path) {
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
static int options_after_names(int argc, char** argv, int first) {
    if (first >= argc || std::strcmp(argv[first - 1], "--") == 0)
        return 0;
    int found = 0;
    for (int i = first + 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (argv[i][0] == '-') {
            std::fprintf(stderr,
                         "%s: option %s after a file name; options go before the file names.\n",
                         progname, argv[i]);
            found++;
        }
    }
    return found;
}

// Gathers the file names after the image name at argv[first + 1] onward,
// leaving out a "--" among them that separates names beginning with a dash.
// Returns how many.
static int gather_names(int argc, char** argv, int first) {
    bool separated = std::strcmp(argv[first - 1], "--") == 0;
    int count = 0;
    for (int i = first + 1; i < argc; i++) {
        if (!separated && std::strcmp(argv[i], "--") == 0) {
            separated = true;
            continue;
        }
        argv[first + 1 + count++] = argv[i];
    }
    return count;
}

// Does -o name a folder: one that exists, or a name that ends with a folder
// separator (platform/paths.h)?
static bool is_folder(const char* path) {
    struct stat st {};
    return (path[0] != '\0' && *host_base_name(path) == '\0') ||
           (stat(path, &st) == 0 && S_ISDIR(st.st_mode));
}

// Reads the options into the flags, user and outpath. -1 to go on, or the
// exit status for -h and -?.
static int read_options(options_t* opts, int argc, char** argv, int* user) {
    const char* optarg = nullptr;
    int c;
    while ((c = getopts(opts, argc - 1, argv + 1, &optarg)) != 0) {
        switch (c) {
        case 'b':
            opt_b = 1;
            break;
        case 'c':
            opt_c = 1;
            break;
        case 'd':
            opt_d = 1;
            break;
        case 'e':
            opt_e = 1;
            break;
        case 'o':
            if (optarg == nullptr)
                errors++;
            else if (!take_name(outpath, optarg))
                errors++;
            opt_o = 1;
            break;
        case 'r':
            opt_r = 1;
            break;
        case 't':
            opt_t = 1;
            break;
        case 'w':
            opt_w = 1;
            break;
        case 'u':
            if (optarg == nullptr) {
                errors++;
            } else if (!is_number(optarg)) {
                std::fprintf(stderr, "%s: user number %s is not a number.\n", progname, optarg);
                errors++;
            } else {
                *user = decimal(optarg);
                if (*user < 0 || *user > 31) {
                    std::fprintf(stderr, "%s: user number %s is not in 0 to 31.\n", progname,
                                 optarg);
                    errors++;
                }
            }
            opt_u = 1;
            break;
        case 'v':
            opt_v = 1;
            break;
        case 'x':
            if (optarg == nullptr)
                errors++;
            else
                dbglvl = decimal(optarg);
            if (dbglvl > 0)
                opt_x = 1;
            break;
        case CONV_TO_D88:
        case CONV_TO_FLAT:
        case CONV_D88:
        case CONV_NAME:
            if (conv_option(c, optarg) != 1)
                errors++;
            break;
        case 'h':
        case '?':
            optusage(opts, POSITIONALS, stderr);
            return EXIT_OK;
        case OPT_VERSION:
            std::printf("%s version %s.\n", progname, DYREX_VERSION);
            return EXIT_OK;
        default:
            errors++;
            break;
        }
    }
    return -1;
}

// Counts and reports the errors of the options taken together: no operation
// or more than one, a user area that -w does not store into, -o or -t with
// an operation they do not serve, and a -o file for more than one file.
static void check_options(int user, char* const* names, int count) {
    const int operations = opt_b + opt_c + opt_d + opt_e + opt_r + opt_w + conv_operations();
    if (operations == 0) {
        std::fprintf(stderr, "%s: no option given.\n", progname);
        errors++;
    } else if (operations > 1) {
        std::fprintf(stderr, "%s: more than one operation selected.\n", progname);
        errors++;
    }
    errors += conv_errors(progname, opt_b);
    // CP/M 2.2 on the PX-8 reaches user areas 0 to 15 only; files in the
    // others can be listed, read and erased, but none is stored there.
    if (opt_w && user > MAX_WRITE_USER) {
        std::fprintf(stderr, "%s: -w stores files in user areas 0 to %d only.\n", progname,
                     MAX_WRITE_USER);
        errors++;
    }
    if (opt_o && !opt_r) {
        std::fprintf(stderr, "%s: -o goes with -r only.\n", progname);
        errors++;
    }
    if (opt_t && !opt_r && !opt_w) {
        std::fprintf(stderr, "%s: -t goes with -r and -w only.\n", progname);
        errors++;
    }
    if (opt_o && opt_r && outpath[0] != '\0' && !is_folder(outpath) &&
        (count > 1 || (count == 1 && std::strpbrk(names[0], "*?") != nullptr))) {
        std::fprintf(stderr, "%s: %s is not a folder, so -o takes one CP/M file name.\n", progname,
                     outpath);
        errors++;
    }
}

// Leaves out of names[0..*count) each name that fails keep (which reports
// why). false when names were given and none is left.
static bool keep_names(char** names, int* count, bool (*keep)(const char*)) {
    const int given = *count;
    int kept = 0;
    for (int i = 0; i < given; i++)
        if (keep(names[i]))
            names[kept++] = names[i];
    *count = kept;
    return given == 0 || kept > 0;
}

// A file name of more than 259 characters is refused whole.
static bool name_fits_buffer(const char* name) {
    if (std::strlen(name) >= static_cast<std::size_t>(PATH_BUF - 1)) {
        std::fprintf(stderr, "File name %s is longer than %d characters.\n", name, PATH_BUF - 2);
        return false;
    }
    return true;
}

// The per-file operations build their names in fixed buffers: a name they
// cannot hold is refused before anything is opened. The write keeps only the
// base name of its host path.
static bool name_fits(const char* name) {
    const char* base = opt_w ? host_base_name(name) : name;
    if (std::strlen(base) > static_cast<std::size_t>(NAME_BUF - 1)) {
        std::fprintf(stderr, "File name %s is longer than %d characters.\n", base, NAME_BUF - 1);
        return false;
    }
    return true;
}

// Takes the image name (when one was given) into dskfile and leaves out the
// file names that the operations cannot hold. false after the message of a
// name that ends the run.
static bool settle_names(const char* image, char* dskfile, char** names, int* count) {
    if (image != nullptr && !take_name(dskfile, image))
        return false;
    if (!keep_names(names, count, name_fits_buffer))
        return false;
    if (dskfile[0] == '\0') {
        std::fprintf(stderr, "No disk file name given.\n");
        return false;
    }
    return keep_names(names, count, name_fits);
}

// Can the host file that a write copies in be opened?
static bool input_opens(const char* name) {
    FILE* fp_bin = std::fopen(name, "rb");
    if (fp_bin == nullptr) {
        std::fprintf(stderr, "Cannot open binary file %s.\n", name);
        return false;
    }
    std::fclose(fp_bin);
    return true;
}

// Holds the image on fp for this run: shared for the operations that only
// read it, exclusive for those that change it, so that no image changes
// under a drive server that serves it. false after the message when a
// drive server (or another dyrexkit) holds it.
static bool hold_image(FILE* fp, const char* dskfile, bool exclusive) {
    switch (img_lock(fp, exclusive ? 1 : 0)) {
    case 1:
        return true;
    case 0:
        std::fprintf(stderr,
                     "Disk file %s is in use: a drive server is serving it; stop it first.\n",
                     dskfile);
        return false;
    default:
        std::fprintf(stderr,
                     "Disk file %s cannot be locked (%s); make sure no drive server serves it.\n",
                     dskfile, std::strerror(errno));
        return true;
    }
}

// Holds an existing image that the run will empty and write anew (a build
// or a conversion's output, which -x lets overwrite) before it is emptied,
// by a stream that stays open for the run. false after the message when
// it is in use.
static bool hold_before_overwrite(const char* name) {
    if (!exists(name))
        return true;
    FILE* held = std::fopen(name, "rb");
    return held == nullptr || hold_image(held, name, true);
}

// Is path a folder that exists?
static bool is_directory(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Tests and opens the image file for the operation. nullptr after the message.
static FILE* open_image(const char* dskfile) {
    // A folder is no image, but dyrex serves one as a drive of its own.
    if (is_directory(dskfile)) {
        std::fprintf(stderr,
                     "Disk file %s is a folder; dyrexkit works on image files only. To serve "
                     "the folder's files to the PX-8, give it to dyrex as a drive: dyrex %s.\n",
                     dskfile, dskfile);
        return nullptr;
    }
    if (opt_b) {
        if (!opt_x && exists(dskfile)) {
            std::fprintf(stderr, "Disk file %s already exists.\n", dskfile);
            return nullptr;
        }
        if (!hold_before_overwrite(dskfile))
            return nullptr;
    } else if (!exists(dskfile)) {
        std::fprintf(stderr, "Cannot find disk file %s.\n", dskfile);
        return nullptr;
    }
    const char* mode = opt_b ? "wb" : (opt_e || opt_w) ? "rb+" : "rb";
    FILE* fp_dsk = std::fopen(dskfile, mode);
    if (fp_dsk == nullptr) {
        std::fprintf(stderr, "Cannot open disk file %s.\n", dskfile);
        return nullptr;
    }
    if (!opt_b && !hold_image(fp_dsk, dskfile, opt_e || opt_w)) {
        std::fclose(fp_dsk);
        return nullptr;
    }
    return fp_dsk;
}

// Runs the selected operation. 1 when it succeeded for every file.
static int operate(FILE* fp_dsk, const char* dskfile, char** names, int count, int user) {
    if (conv_operations() != 0)
        return conv_run(fp_dsk, dskfile);
    if (opt_b)
        return conv_build(fp_dsk, dskfile);
    if (opt_c)
        return cpm_chk(fp_dsk, dskfile, &maps);
    if (opt_d) {
        const int status = cpm_dir(fp_dsk, dskfile, "*.*", user);
        return opt_v ? cpm_totals(&maps, user) : status;
    }
    if (opt_e)
        return run_erases(fp_dsk, dskfile, names, count, user, &maps);
    if (opt_r)
        return run_reads(fp_dsk, dskfile, names, count, user, opt_o ? outpath : nullptr,
                         opt_o && is_folder(outpath));
    return run_writes(fp_dsk, dskfile, names, count, user, &maps);
}

int main(int argc, char** argv) {
    char dskfile[PATH_BUF] = "PX8DSK.000";
    int user = 0;

    host_program_name(progname, sizeof progname, argc > 0 ? argv[0] : nullptr, "dyrexkit");
    tbl_init();

    if (argc > 1 && argv[1][0] == '/') {
        usage();
        return EXIT_OK;
    }

    options_t* opts = optinit(progname, optv);
    opt_b = opt_c = opt_d = opt_e = opt_o = opt_r = opt_w = 0;
    opt_t = opt_u = opt_v = opt_x = 0;
    const int done = read_options(opts, argc, argv, &user);
    if (done >= 0) {
        optfree(opts);
        return done;
    }
    const int first = getoptind(opts) + 1;
    const bool have_name = first < argc;
    errors += options_after_names(argc, argv, first);
    char** names = argv + first + 1;
    int count = have_name ? gather_names(argc, argv, first) : 0;
    check_options(user, names, count);
    if (errors > 0) {
        if (!have_name)
            std::fprintf(stderr, "%s: no filenames given.\n", progname);
        optusage(opts, POSITIONALS, stderr);
        optfree(opts);
        return EXIT_USAGE;
    }
    optfree(opts);

    const bool per_file = opt_e || opt_r || opt_w;
    if (!per_file)
        count = 0;
    const int given = count;
    if (!settle_names(have_name ? argv[first] : nullptr, dskfile, names, &count))
        return EXIT_USAGE;

    if (int rc = conv_check(dskfile, opt_x); rc != -1)
        return rc;
    if (const char* out = conv_output(); out != nullptr && !hold_before_overwrite(out))
        return EXIT_USAGE;
    FILE* fp_dsk = open_image(dskfile);
    if (fp_dsk == nullptr)
        return EXIT_USAGE;
    if (per_file && given == 0) {
        std::fprintf(stderr, "No binary file given.\n");
        std::fclose(fp_dsk);
        return EXIT_USAGE;
    }
    if (opt_w && !keep_names(names, &count, input_opens)) {
        std::fclose(fp_dsk);
        return EXIT_USAGE;
    }

    if (!opt_b && conv_operations() == 0 && init(fp_dsk, &maps) != 1) {
        std::fprintf(stderr, "Cannot initialise data tables.\n");
        std::fclose(fp_dsk);
        return EXIT_USAGE;
    }

    int status = operate(fp_dsk, dskfile, names, count, user);
    if (count < given)
        status = -1; // a name left out above failed
    std::fflush(fp_dsk);
    if (std::fclose(fp_dsk) != 0)
        status = -1;
    std::printf("Command %s.\n", status == 1 ? "succeeded" : "failed");
    return status == 1 ? EXIT_OK : EXIT_FAILED;
}
