// The command line of dyrexctl:
//
//   dyrexctl [--control [ADDRESS:]PORT] [--token-file FILE] [--json] COMMAND ...
//
// Options may stand before the command and among its operands (mount d
// work.img --read-only); "--" ends them, so that a name beginning with a
// dash can follow. The command is checked whole (its operands, the options
// it takes) before anything is sent. Exit status: ctl.h.
#include "ctl.h"
#include "getopts.h"
#include "platform/paths.h"
#include "version.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Letters of the long-only options: not printable, so only their long
// names reach them.
constexpr int opt_control = 0x01;
constexpr int opt_token_file = 0x02;
constexpr int opt_replace = 0x03;
constexpr int opt_d88 = 0x04;
constexpr int opt_version = 0x05;
constexpr int opt_read_only = 0x06;
constexpr int opt_force = 0x07;

constexpr const char* positionals = "COMMAND ...";

const char* const optv[] = {
    "h|help",    "\x01:control", "\x02:token-file", "j|json",      "\x06|read-only", "\x07|force",
    "t|text",    "u:user",       "\x03|replace",    "\x04|d88",    "\x05|version",   nullptr,
};

const char* const optv_help[] = {
    "print this help and end",
    "dyrex's control address (default 8088)",
    "the file that holds the control token",
    "print the API's JSON as it comes",
    "mount: write-protected",
    "eject: even right after the PX-8 wrote",
    "get, put: convert CP/M text and host text",
    "get, put, erase: the user area (default 0)",
    "put, upload, rename, get, download: write over",
    "new: a D88 image instead of a flat one",
    "print the version and end",
    nullptr,
};
static_assert(sizeof optv_help == sizeof optv, "one help line per option");

struct Parse {
    ctl::Invocation inv;
    std::vector<std::string> words; // the command and its operands
    int errors = 0;
    bool done = false; // -h or --version answered
    char progname[64] = "dyrexctl";
};

bool take_user(Parse& p, const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 0 || value > 31) {
        std::fprintf(stderr, "%s: user number %s is not in 0 to 31.\n", p.progname, text);
        return false;
    }
    p.inv.user = static_cast<int>(value);
    p.inv.user_given = true;
    return true;
}

void take_option(Parse& p, const options_t* opts, int c, const char* arg) {
    ctl::Invocation& inv = p.inv;
    switch (c) {
    case 'h':
        optusage(opts, positionals, stdout);
        opthelp(opts, optv_help, stdout);
        ctl::print_commands(stdout);
        p.done = true;
        break;
    case opt_version:
        std::printf("%s version %s.\n", p.progname, DYREX_VERSION);
        p.done = true;
        break;
    case opt_control:
    case opt_token_file:
        if (arg == nullptr)
            ++p.errors; // getopts said that it is missing
        else
            (c == opt_control ? inv.control : inv.token_file) = arg;
        break;
    case 'u':
        if (arg == nullptr || !take_user(p, arg))
            ++p.errors;
        break;
    case 'j': inv.json = true; break;
    case 't': inv.text = true; break;
    case opt_read_only: inv.read_only = true; break;
    case opt_force: inv.force = true; break;
    case opt_replace: inv.replace = true; break;
    case opt_d88: inv.d88 = true; break;
    default: ++p.errors; break; // getopts said what is wrong
    }
}

// Reads the words: options wherever they stand, the other words in order.
void read_words(Parse& p, options_t* opts, int argc, const char* const* argv) {
    int pos = 1;
    while (pos < argc && !p.done) {
        optreset(opts);
        const char* arg = nullptr;
        int c;
        while (!p.done && (c = getopts(opts, argc - pos, argv + pos, &arg)) != 0)
            take_option(p, opts, c, arg);
        const int next = pos + getoptind(opts);
        const bool all_operands = next > pos && std::strcmp(argv[next - 1], "--") == 0;
        pos = next;
        while (pos < argc && (all_operands || argv[pos][0] != '-' || argv[pos][1] == '\0'))
            p.words.emplace_back(argv[pos++]);
    }
}

} // namespace

int main(int argc, char** argv) {
    Parse p;
    host_program_name(p.progname, sizeof p.progname, argv[0], "dyrexctl");
    options_t* opts = optinit(p.progname, optv);
    read_words(p, opts, argc, argv);
    if (p.done) {
        optfree(opts);
        return ctl::exit_ok;
    }
    if (p.errors == 0 && p.words.empty()) {
        std::fprintf(stderr, "%s: no command given.\n", p.progname);
        ++p.errors;
    }
    if (p.errors != 0) {
        optusage(opts, positionals, stderr);
        std::fprintf(stderr, "%s -h lists the commands and options.\n", p.progname);
        optfree(opts);
        return ctl::exit_usage;
    }
    optfree(opts);
    p.inv.command = p.words.front();
    p.inv.operands.assign(p.words.begin() + 1, p.words.end());
    if (const int status = ctl::check_command(p.inv); status != ctl::exit_ok)
        return status;
    ctl::Settings settings;
    std::string why;
    if (!ctl::find_settings(p.inv, &settings, &why)) {
        std::fprintf(stderr, "%s: %s\n", p.progname, why.c_str());
        return ctl::exit_usage;
    }
    return ctl::run_command(p.inv, settings);
}
