// The command line of dyrexkit: one operation on one image file per run.
//
//   dyrexkit -b|-c|-d|-e|-r|-w [-u user] [-v] [-x level] [disk [file]]
//   dyrexkit --to-d88 OUT | --to-flat OUT disk, and -b --d88 (convert.h)
//
// Order of a run: options, names, existence and open of the image file, the
// second file, loading the directory (all but the build), the operation,
// close, a one-line report. Exit status: 0 when the operation succeeded (and
// for -h, -?, --help or a first argument beginning with "/"), 1 when it
// failed, 8 for a command-line error or a problem with the files before the
// operation started.
#include "convert.h"
#include "cpm.h"
#include "getopts.h"

#include <climits>
#include <cstring>
#include <sys/stat.h>

static constexpr const char* VERSION = "0.96 of 28 Jul 99";
static constexpr const char* POSITIONALS = "disk [file]";
static constexpr int PATH_BUF = 261; // file names of up to 260 characters
static constexpr int EXIT_OK = 0;
static constexpr int EXIT_FAILED = 1;
static constexpr int EXIT_USAGE = 8;

static int opt_b, opt_c, opt_d, opt_e, opt_r, opt_w, opt_v;
static int errors;
static char progname[PATH_BUF];
static MAPS maps;

// The last four are the D88 options (convert.h).
static const char* const optv[] = {
    "h|help",          "-?|",         "b|build",      "c|check", "d|directory", "e|erase",
    "r|read",          "u:user",      "v|verbose",    "w|write", "-x:debug",    CONV_TO_D88_SPEC,
    CONV_TO_FLAT_SPEC, CONV_D88_SPEC, CONV_NAME_SPEC, nullptr,
};

// Short usage, on standard output.
static void usage() {
    std::printf("Usage: %s -b|c|d|e|h|r|u #|v|w disk [file].\n", progname);
    std::printf("       Epson Dyrex utility. Version %s.\n", VERSION);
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

int main(int argc, char** argv) {
    char dskfile[PATH_BUF] = "PX8DSK.000";
    char binfile[PATH_BUF] = "*.*";
    int user = 0;
    int status = -1;

    const char* name = argc > 0 && argv[0] != nullptr ? argv[0] : "dyrexkit";
    for (const char* c = name; *c != '\0'; c++)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    std::snprintf(progname, sizeof progname, "%s", name);
    tbl_init();

    if (argc > 1 && argv[1][0] == '/') {
        usage();
        return EXIT_OK;
    }

    options_t* opts = optinit(progname, optv);
    opt_b = opt_c = opt_d = opt_e = opt_r = opt_w = 0;
    opt_u = opt_v = opt_x = 0;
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
        case 'r':
            opt_r = 1;
            break;
        case 'w':
            opt_w = 1;
            break;
        case 'u':
            if (optarg == nullptr) {
                errors++;
            } else {
                user = decimal(optarg);
                if (user < 0 || user > 31)
                    errors++;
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
            optfree(opts);
            return EXIT_OK;
        default:
            errors++;
            break;
        }
    }
    const int first = getoptind(opts) + 1;
    const bool have_name = first < argc;

    const int operations = opt_b + opt_c + opt_d + opt_e + opt_r + opt_w + conv_operations();
    if (operations == 0) {
        std::fprintf(stderr, "%s: no option given.\n", progname);
        errors++;
    } else if (operations > 1) {
        std::fprintf(stderr, "%s: more than one operation selected.\n", progname);
        errors++;
    }
    errors += conv_errors(progname, opt_b);
    if (errors > 0) {
        if (!have_name)
            std::fprintf(stderr, "%s: no filenames given.\n", progname);
        optusage(opts, POSITIONALS, stderr);
        optfree(opts);
        return EXIT_USAGE;
    }
    optfree(opts);

    const bool per_file = opt_e || opt_r || opt_w;
    if (have_name && !take_name(dskfile, argv[first]))
        return EXIT_USAGE;
    if (first + 1 < argc && per_file && !take_name(binfile, argv[first + 1]))
        return EXIT_USAGE;

    if (dskfile[0] == '\0') {
        std::fprintf(stderr, "No disk file name given.\n");
        return EXIT_USAGE;
    }
    // The per-file operations build their names in fixed buffers: refuse a
    // name they cannot hold before anything is opened. The write keeps only
    // the base name of its host path.
    if (per_file && std::strcmp(binfile, "*.*") != 0) {
        const char* base = binfile;
        if (opt_w && std::strrchr(binfile, '/') != nullptr)
            base = std::strrchr(binfile, '/') + 1;
        if (std::strlen(base) > static_cast<std::size_t>(NAME_BUF - 1)) {
            std::fprintf(stderr, "File name %s is longer than %d characters.\n", base,
                         NAME_BUF - 1);
            return EXIT_USAGE;
        }
    }

    if (opt_b) {
        if (!opt_x && exists(dskfile)) {
            std::fprintf(stderr, "Disk file %s already exists.\n", dskfile);
            return EXIT_USAGE;
        }
    } else if (!exists(dskfile)) {
        std::fprintf(stderr, "Cannot find disk file %s.\n", dskfile);
        return EXIT_USAGE;
    }

    if (int rc = conv_check(dskfile, opt_x); rc != -1)
        return rc;

    const char* mode = opt_b ? "wb" : (opt_e || opt_w) ? "rb+" : "rb";
    FILE* fp_dsk = std::fopen(dskfile, mode);
    if (fp_dsk == nullptr) {
        std::fprintf(stderr, "Cannot open disk file %s.\n", dskfile);
        return EXIT_USAGE;
    }

    if (per_file) {
        if (std::strcmp(binfile, "*.*") == 0) {
            std::fprintf(stderr, "No binary file given.\n");
            std::fclose(fp_dsk);
            return EXIT_USAGE;
        }
        if (opt_w) {
            FILE* fp_bin = std::fopen(binfile, "rb");
            if (fp_bin == nullptr) {
                std::fprintf(stderr, "Cannot open binary file %s.\n", binfile);
                std::fclose(fp_dsk);
                return EXIT_USAGE;
            }
            std::fclose(fp_bin);
        }
    }

    if (!opt_b && conv_operations() == 0 && init(fp_dsk, &maps) != 1) {
        std::fprintf(stderr, "Cannot initialise data tables.\n");
        std::fclose(fp_dsk);
        return EXIT_USAGE;
    }

    if (conv_operations() != 0)
        status = conv_run(fp_dsk, dskfile);
    else if (opt_b)
        status = conv_build(fp_dsk, dskfile);
    else if (opt_c)
        status = cpm_chk(fp_dsk, dskfile, &maps);
    else if (opt_d)
        status = cpm_dir(fp_dsk, dskfile, binfile, user);
    else if (opt_e)
        status = cpm_erase(fp_dsk, dskfile, binfile, user);
    else if (opt_r)
        status = cpm_read(fp_dsk, dskfile, binfile, user);
    else
        status = cpm_write(fp_dsk, dskfile, binfile, user, &maps);

    std::fflush(fp_dsk);
    if (std::fclose(fp_dsk) != 0)
        status = -1;
    std::printf("Command %s.\n", status == 1 ? "succeeded" : "failed");
    return status == 1 ? EXIT_OK : EXIT_FAILED;
}
