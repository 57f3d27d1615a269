// px8sim: plays the Epson PX-8 against the drive server dyrex over EPSP.
//
// It starts dyrex on a pseudo-terminal (or opens a serial device whose far
// end a server answers), carries out the requests it is asked for as the
// PX-8 does, checks every answer, and ends with status 0 only when every
// request got the expected answer, the image files hold what the model
// predicts, and dyrex ended cleanly. Status 1: some answer or image was not
// as expected, or a request of an operation command (dump, load, dir, get,
// put, era, ren) was refused with an error code (run.h); status 2: the
// command line or the set-up failed.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "getopts.h"
#include "run.h"
#include "server.h"
#include "version.h"

using namespace px8sim;

namespace {

// clang-format off
const char* const optv[] = {"h|help",       "v|verbose", "q|quiet",      "t|trace",
                            "D:dyrex",      "d:device",  "b:baud",       "p:port",
                            "i:image",      "P:protect", "r:rate",       "c:chunk",
                            "a:answer-ms",  "R:resends", "S:restarts",   "f:fault",
                            "s:seed",       "n:count",   "F:fault-rate", "w:write-percent",
                            "m:silence-ms", "T:timing",  "l:server-log", "k|key-stop",
                            "u:user",
                            "\x01:retry", "\x02:result-ms", "\x03:pause-ms", // long names only
                            "\x04|version", "\x05:latency-ms",
                            nullptr};
// clang-format on

const char* const help_text = R"(
px8sim plays the Epson PX-8 against the drive server dyrex over EPSP. It starts
dyrex on a pseudo-terminal (or, with --device, talks to a server at the far end
of a serial cable), performs the requests it is given exactly as the PX-8 does
(EOT, selection, header and data block, EOT; then the server's result header,
data block and EOT, each acknowledged, and the PX-8's EOT) and checks every
byte of every answer.

Commands (one per run; dyrex's own arguments may follow a "--"):
  read DRIVE TRACK SECTOR        write DRIVE TRACK SECTOR DATA
  writehst UNIT   reset UNIT   change UNIT   copy UNIT   format DRIVE
                                one request; words as in a script line
  script FILE                   requests from a file, one per line ("-": stdin)
  dump DRIVE FILE               read the whole disk (2560 records) into FILE
  load DRIVE FILE               write FILE (whole records) onto the disk
  dir DRIVE                     list the CP/M directory, read through the line
  get DRIVE NAME FILE           copy the CP/M file NAME out through the line
  put DRIVE FILE NAME           copy FILE in as the CP/M file NAME, as CP/M
                                does (data, then entries; NAME.$$$ first when
                                NAME exists), then WRITEHST
  era DRIVE NAME                erase the CP/M file NAME, then WRITEHST
  ren DRIVE OLD NEW             rename a CP/M file, then WRITEHST
  soak                          random READ/WRITE requests checked against the
                                model of the --image files (see below)

  DRIVE: d e f g (d:, e: are FDD1; f:, g: are FDD2) or UNIT/CODE, as 1/3.
  UNIT: 1, 2, a drive letter, or a raw id such as 0x33. Tracks and sectors:
  0 to 255. Words after a request (and in scripts):
    fill=HH  hex=HEX...  text="..."  file=PATH[@RECORD]   the WRITE's record
    wtype=N  drive=N  fn=0xNN       write type, drive code byte, function code
    expect=ok|read|write|select|writep|N|any|none   the expected result code
                                    (none: the selection must go unanswered)
    data=fill:HH|hex:HEX...         the record a READ must bring back
    fault=FAULT                     a fault for this request
  Script lines may also be "fault FAULT" (for the next request) or "sleep MS".

Expected answers: ERR_OK, unless the model or expect= says otherwise. With
--image X=PATH the file is px8sim's model of drive X: a READ must bring back
its record, an acknowledged WRITE, COPY or FORMAT changes the model, and at
the end the image file must hold exactly what the model holds. COPY and
FORMAT must send 40 track messages, tracks 0 to 39, in order. PATH may be a
flat or a D88 image, told apart by content as dyrex does: in a D88 image
only the data of its sectors may change, a record whose sector is missing
reads as ERR_READ and writes as ERR_WRITE, and its write protection counts
as --protect. load takes a D88 image too.

Faults (--fault for a one-request command, fault= or "fault" lines in
scripts): KIND[:ARG][@POINT][#TRACK], used once when the exchange reaches
POINT: eot sel hdr data close (the PX-8's blocks of the request), ack-hdr
ack-data end (its answers to the server's result or track message), lead
(the EOT before track message N); and where the server sends, spoiling what
the PX-8 receives: sel-ack hdr-ack data-ack (the server's ACKs), res-hdr
res-data res-eot (its result or track message and its EOT). KIND: sum (bad
checksum; @hdr, @data), nak (NAK for ACK; @ack-hdr, @ack-data), garbage:N (N
junk bytes before the block), drop:I (byte I lost), extra:I (a junk byte
before byte I), keep:I (before byte I a byte that keeps the checksum right;
@hdr, @data), flip:I (a bit of byte I turned over), lose (the whole block
lost), silence:MS (only where the PX-8 sends). #TRACK picks a track message.
Examples: sum@hdr  nak@ack-data  garbage:5@data  drop@sel  lose@res-hdr#7.

Retry rule (--retry): "firmware" (the default), as the PX-8's firmware
retries, or "flush", px8sim's older rule. firmware: a block answered by NAK, or not
within --answer-ms (1500), is sent again (--resends times, 3); the result
header is awaited --result-ms (15000), each later block of the result
--answer-ms; a damaged block from dyrex is answered with NAK (at most
--resends times). Then the operation fails, as with a BDOS error on the
PX-8: px8sim reports it and goes on with the next one after --pause-ms (100).
flush: --answer-ms 1000, --resends 2, then the request starts again from EOT
(--restarts times, 2), after px8sim has filled the line with NUL bytes until
the server has gone quiet (its drain, NAK and reset swallow them).

Paced line: --rate bytes per second and --chunk bytes: chunk 1 is a UART
sending byte by byte, chunk 64 a USB adapter sending packets. px8sim's bytes
leave at that pace and the server's are taken no faster than it.
--latency-ms N (0, off, by default; up to 255) puts a USB adapter's latency
timer at dyrex's end of the line: the bytes towards dyrex reach it in packets
of at most 62 bytes, a full one at once, a partial one when the timer
expires, every N ms (16 on an FTDI adapter, 1 in Linux's low-latency mode).

Soak and timing, for benchmarks:
  px8sim --image d=a.img --image e=b.img --seed 7 --count 5000 \
         --fault-rate 0.02 --timing times.json soak
  runs 5000 random requests (--write-percent WRITEs, 50 by default) with a
  2% chance of one random fault each (silences up to --silence-ms), checks
  every READ against the model and the image files at the end. --timing FILE
  (--timing=- for standard output) writes one JSON object: requests, failed,
  seconds, requests_per_second, and for "all", "clean" (neither the request
  nor the one before it carried a fault), "faulted" and each function:
  count, median_ms, p99_ms, max_ms; then resends, restarts,
  flushes, faults, failed_ops, recovery (from each fault to the next correct
  answer) with recovery_failed and recovery_failed_max (the operations that
  failed meanwhile), bytes_sent, bytes_received, rate, chunk. Works for every
  command, not only soak.

Server: dyrex is found beside px8sim, in ../server/ (the build tree) or on
PATH, or named with --dyrex. It gets the "--" arguments, or else the --image
files in drive order; the pty reaches it as --port (COM2; another port is
passed on as its -p) through DYREX_COM2 (DYREX_COM3, ...). --server-log keeps
its output; --key-stop ends it with a key instead of SIGTERM. With
--device PATH (--baud, 38400) no server is started.

Other options: -v narrates every step of each exchange; -t traces every byte
with its time on standard error; -q prints only what went wrong; --protect
LETTERS (as in --protect eg) tells the model which drives dyrex write-protects
(its -r); --retry, --answer-ms, --resends, --restarts, --result-ms and --pause-ms
set the retry rule; --user N picks the user area for get, put, era and ren.

dump, load, dir, get, put, era and ren need every request answered ERR_OK,
as CP/M does: the first other code ends them with a failure that names the
request and the code, even where the model expects it (a write-protected
drive, a missing sector, a record beyond a short image's end).

Exit status: 0 every request got the expected answer (and images and dyrex's
end were right); 1 some did not, or an error code ended dump, load, dir,
get, put, era or ren; 2 command-line or set-up error. Under the
firmware rule an operation that fails because of its own fault, as it may on
a PX-8, is reported ("failed after the fault ...") and is not held against
dyrex; any other failure is.
)";

// The command line as parse_options reads it, with the defaults that hold when an option is
// absent. load_images, check_command, run_command, apply_rule and start_dyrex each take their part
// from it and leave it unchanged, so no later step feeds a value back into it.
struct Options {
    bool verbose = false, quiet = false, trace = false, key_stop = false;
    // An empty device means that dyrex is started on a pseudo-terminal, an empty dyrex that
    // default_dyrex looks for the program, an empty server_log that a temporary file takes its
    // output, and an empty timing that no summary is written.
    std::string dyrex, device, port = "COM2", timing, server_log;
    int baud = 38400;
    // The X=PATH words, kept as given; load_images takes them apart once the command itself has
    // been checked.
    std::vector<std::string> images;
    std::string protect;
    // The -1 of the times means "not given" and lets the chosen retry rule keep its own value. It
    // has to lie outside the range the option takes, since --pause-ms accepts 0. For rate and
    // latency_ms, 0 is a real setting: no pacing and no adapter.
    double rate = 0, answer_ms = -1, result_ms = -1, pause_ms = -1, fault_rate = 0, latency_ms = 0;
    Px8Rule rule = Px8Rule::firmware;
    // resends and restarts use -1 in the same way, because 0 is a valid count for both and means
    // no second try.
    int chunk = 1, resends = -1, restarts = -1, write_percent = 50, silence_ms = 300, user = 0;
    unsigned seed = 1;
    long count = 1000;
    std::vector<Fault> faults;
};

// long long: a seed takes every 32-bit value, which a long of a 32-bit
// system cannot hold.
int to_number(const char* text, long long min, long long max, long long& value) {
    // An empty word needs its own test: strtoll would convert nothing, leave end on the
    // terminating null and return 0, which would pass as a number wherever min is 0.
    if (!text || !*text)
        return -1;
    char* end = nullptr;
    // strtoll reports an overflow only through errno and does not clear it on success, so an old
    // error left there would make a good number fail.
    errno = 0;
    // Base 0 lets the prefix choose the base: 0x10 is 16 and 010 is octal, so 8. The result is
    // stored even when the checks below refuse it; callers use value only after a 1.
    value = std::strtoll(text, &end, 0);
    // The whole word must be a number: for "12x" end stops at the x and the answer is -1.
    return *end == '\0' && errno == 0 && value >= min && value <= max ? 1 : -1;
}

// Reads a whole word as a real number from min to max; 1 or -1. As with to_number, value is
// overwritten even when the word is refused.
int to_real(const char* text, double min, double max, double& value) {
    if (!text || !*text)
        return -1;
    char* end = nullptr;
    value = std::strtod(text, &end);
    // errno is not needed here: an overflow comes back as infinity, which is above every max
    // passed in, and a NaN fails both comparisons, so the range check refuses them too.
    return *end == '\0' && value >= min && value <= max ? 1 : -1;
}

// Finds the dyrex to start when --dyrex does not name one: it takes the directory of the running
// program from /proc and tries the two places relative to it. The current directory and argv[0]
// play no part, so px8sim can be called from anywhere.
std::string default_dyrex() {
    char self[PATH_MAX];
    // readlink does not terminate what it writes, so one byte of the buffer is held back for the
    // null added below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        // Cuts the program's own name off: /opt/bin/px8sim leaves /opt/bin, and the places tried
        // are then /opt/bin/dyrex and /opt/bin/../server/dyrex, in that order.
        dir.erase(dir.rfind('/'));
        // Installed, dyrex sits beside px8sim; in the build tree, in server/.
        for (const char* place : {"/dyrex", "/../server/dyrex"}) {
            const std::string sibling = dir + place;
            // X_OK passes over a file that exists but may not be executed by this user, so the
            // search goes on to the next place.
            if (access(sibling.c_str(), X_OK) == 0)
                return sibling;
        }
    }
    // Without a slash the name leaves the search to PATH.
    return "dyrex";
}

// Reports an option's value out of its range; 1 (one error).
int bad_value(const char* what, const char* arg) {
    // Only --fault-rate gets its range spelled out; a missing value, where arg is null, is shown
    // as an empty word.
    std::fprintf(stderr, "px8sim: %s takes %s, not \"%s\".\n", what,
                 std::strcmp(what, "--fault-rate") == 0 ? "a chance from 0 to 1"
                                                        : "a number in its range",
                 arg ? arg : "");
    // The constant result lets take_number use this call directly as the error count of a refused
    // option.
    return 1;
}

// The options without a value. 0 when c is one of them, else -1.
int take_flag(int c, Options& o, bool& help) {
    // take_flag, take_word and take_number share one convention: 0 or more is the number of errors
    // and means the option was theirs, -1 hands it on to the next of them. An option that a new
    // case handles must therefore not return -1.
    switch (c) {
    case 'h':
        help = true;
        return 0;
    case 'v':
        o.verbose = true;
        return 0;
    case 'q':
        o.quiet = true;
        return 0;
    case 't':
        o.trace = true;
        return 0;
    case 'k':
        o.key_stop = true;
        return 0;
    default:
        return -1;
    }
}

// The options whose value is a word: a path, a name, a fault, --retry. The
// errors found (0 or 1), or -1 when c is none of them.
int take_word(int c, const char* arg, Options& o) {
    // Code 1 is --retry, which has no letter and so cannot stand in the string. Every option added
    // to the chain below must be added to this test as well, or it never gets there.
    if (std::strchr("DdpTliPf", c) == nullptr && c != 1)
        return -1;
    if (!arg && c == 1)
        std::fprintf(stderr, "px8sim: --retry takes firmware or flush, not \"\".\n");
    // A missing value counts as one error, and it must be caught before the assignments and strcmp
    // calls below, which cannot take a null pointer.
    if (!arg)
        return 1;
    // --image and --fault add to a list and may be repeated; for the other options here a later
    // value replaces the earlier one.
    if (c == 'D')
        o.dyrex = arg;
    else if (c == 'd')
        o.device = arg;
    else if (c == 'p')
        o.port = arg;
    else if (c == 'T')
        o.timing = arg;
    else if (c == 'l')
        o.server_log = arg;
    else if (c == 'i')
        o.images.emplace_back(arg);
    else if (c == 'P')
        o.protect = arg;
    else if (c == 1 && std::strcmp(arg, "firmware") == 0)
        o.rule = Px8Rule::firmware;
    else if (c == 1 && std::strcmp(arg, "flush") == 0)
        o.rule = Px8Rule::flush;
    else if (c == 1) {
        // This branch must come after the two strcmp branches for code 1: it catches the words
        // that neither of them matched.
        std::fprintf(stderr, "px8sim: --retry takes firmware or flush, not \"%s\".\n", arg);
        return 1;
    } else {
        // The only code left here is 'f', given the test at the top. The fault is parsed at once,
        // so a misspelt one ends the run with status 2 before any server is started.
        Fault f;
        std::string why;
        if (fault_parse(arg, f, why) != 1) {
            std::fprintf(stderr, "px8sim: %s.\n", why.c_str());
            return 1;
        }
        o.faults.push_back(f);
    }
    return 0;
}

// The options whose value is a number in a range. The errors found (0 or
// 1), or -1 when c is none of them.
int take_number(int c, const char* arg, Options& o) {
    // n and x hold a value until it has passed its range check. The cases that hand to_real a
    // field of o directly may leave a refused value there, which does no harm because the error
    // makes main stop before the options are used.
    long long n = 0;
    double x = 0;
    switch (c) {
    case 'b':
        // The comma expression stores the number and then yields 0, the "no errors" result; the
        // other integer cases work the same way. Each range also keeps the cast to the narrower
        // type from losing anything.
        return to_number(arg, 1, 4000000, n) == 1 ? (o.baud = static_cast<int>(n), 0)
                                                  : bad_value("--baud", arg);
    case 'r':
        return to_real(arg, 0, 1e7, o.rate) == 1 ? 0 : bad_value("--rate", arg);
    case 'c':
        return to_number(arg, 1, 4096, n) == 1 ? (o.chunk = static_cast<int>(n), 0)
                                               : bad_value("--chunk", arg);
    case 'a':
        return to_real(arg, 1, 600000, o.answer_ms) == 1 ? 0 : bad_value("--answer-ms", arg);
    case 'R':
        return to_number(arg, 0, 100, n) == 1 ? (o.resends = static_cast<int>(n), 0)
                                              : bad_value("--resends", arg);
    case 'S':
        return to_number(arg, 0, 100, n) == 1 ? (o.restarts = static_cast<int>(n), 0)
                                              : bad_value("--restarts", arg);
    case 's':
        // The upper limit is the largest 32-bit value, so the cast to unsigned keeps every seed
        // that is accepted.
        return to_number(arg, 0, 0xFFFFFFFFLL, n) == 1 ? (o.seed = static_cast<unsigned>(n), 0)
                                                       : bad_value("--seed", arg);
    case 'n':
        return to_number(arg, 1, 100000000L, n) == 1 ? (o.count = static_cast<long>(n), 0)
                                                     : bad_value("--count", arg);
    case 'F':
        return to_real(arg, 0, 1, x) == 1 ? (o.fault_rate = x, 0) : bad_value("--fault-rate", arg);
    case 'w':
        return to_number(arg, 0, 100, n) == 1 ? (o.write_percent = static_cast<int>(n), 0)
                                              : bad_value("--write-percent", arg);
    case 'm':
        return to_number(arg, 0, 600000, n) == 1 ? (o.silence_ms = static_cast<int>(n), 0)
                                                 : bad_value("--silence-ms", arg);
    case 'u':
        return to_number(arg, 0, 31, n) == 1 ? (o.user = static_cast<int>(n), 0)
                                             : bad_value("--user", arg);
    // Codes 2, 3 and 5 are the options of optv that have a long name only. 1 belongs to take_word,
    // and 4 is dealt with in parse_options before this function is called.
    case 2:
        return to_real(arg, 1, 600000, o.result_ms) == 1 ? 0 : bad_value("--result-ms", arg);
    case 3:
        // The lowest value is 0 here but 1 for --answer-ms and --result-ms, which matches the
        // tests in apply_rule: a pause may be left out, a wait for an answer may not.
        return to_real(arg, 0, 600000, o.pause_ms) == 1 ? 0 : bad_value("--pause-ms", arg);
    case 5:
        return to_real(arg, 0, 255, o.latency_ms) == 1 ? 0 : bad_value("--latency-ms", arg);
    default:
        return -1;
    }
}

// Reads every option and hands each to take_flag, take_word and take_number in turn. Returns 1, or
// -1 when there was an error; help is set when the run should end after printing, and
// first_operand is the place in argv where the command starts.
int parse_options(int argc, char** argv, Options& o, int& first_operand, bool& help) {
    const char* name = argv[0];
    if (const char* slash = std::strrchr(name, '/'))
        name = slash + 1;
    options_t* opts = optinit(name, optv);
    const char* arg = nullptr;
    int errors = 0;
    int c;
    // The program name is left out of what getopts sees, so its indexes are one lower than those
    // of argv. The loop does not stop at an error, so that one run reports every wrong option.
    while ((c = getopts(opts, argc - 1, argv + 1, &arg)) != 0) {
        if (c == 4) { // --version: the version of the build, and nothing else
            std::printf("px8sim version %s.\n", DYREX_VERSION);
            optfree(opts);
            // help is borrowed to make main end with status 0 without running a command. The
            // return comes at once, so options after --version are not looked at and errors
            // counted before it no longer matter.
            help = true;
            return 1;
        }
        int found = take_flag(c, o, help);
        if (found < 0)
            found = take_word(c, arg, o);
        if (found < 0)
            found = take_number(c, arg, o);
        // An option that all three refuse counts as one error.
        errors += found < 0 ? 1 : found;
    }
    // The 1 turns the index back into one for argv: with "px8sim -v dir d:" the word dir is number
    // 1 of what getopts saw and argv[2]. It must be read before optfree gives opts up.
    first_operand = getoptind(opts) + 1;
    if (errors || help) {
        // Usage that was asked for goes to standard output with the long text after it; usage
        // caused by an error goes to standard error alone. When both apply the full help is
        // printed, but the result is still -1 and main ends with 2.
        optusage(opts, "COMMAND [ARGS...] [-- DYREX-ARGS...]", help ? stdout : stderr);
        if (help)
            std::fputs(help_text, stdout);
    }
    optfree(opts);
    return errors ? -1 : 1;
}

// Loads the --image words (X=PATH) into the model; 1 or -1.
int load_images(const Options& o, Session& session, std::vector<std::string>& in_order) {
    // One slot for each drive d to g, chosen by model_drive and not by the order of the options; a
    // slot that stays empty means no --image for that drive.
    in_order.assign(4, "");
    for (const std::string& word : o.images) {
        // The first '=' separates, so a path may contain more of them.
        const auto eq = word.find('=');
        std::uint8_t unit = 0, drive = 0;
        // The test for a missing '=' has to come first, since eq is used to cut the word right
        // after it. job_parse_drive also takes UNIT/CODE words, so model_drive must still refuse
        // those that name no drive of the model.
        if (eq == std::string::npos || job_parse_drive(word.substr(0, eq), unit, drive) != 1 ||
            model_drive(unit, drive) < 0) {
            std::fprintf(stderr,
                         "px8sim: --image takes DRIVE=PATH with a drive d to g, not "
                         "\"%s\".\n",
                         word.c_str());
            return -1;
        }
        const int index = model_drive(unit, drive);
        std::string why;
        if (model_load(session.model, index, word.substr(eq + 1), why) != 1) {
            std::fprintf(stderr, "px8sim: %s\n", why.c_str());
            return -1;
        }
        // A second --image for the same drive replaces the first path here.
        in_order[static_cast<size_t>(index)] = word.substr(eq + 1);
    }
    // The marks are set after the images are loaded, so whatever model_load leaves in a drive, a
    // drive named by --protect ends up protected.
    for (char letter : o.protect) {
        // Capitals count too: for "eG" the indexes are 1 and 3. The cast is needed because tolower
        // is undefined for the negative values a plain char can have.
        const int index = std::tolower(static_cast<unsigned char>(letter)) - 'd';
        if (index < 0 || index > 3) {
            std::fprintf(stderr, "px8sim: --protect takes drive letters d to g, not \"%s\".\n",
                         o.protect.c_str());
            return -1;
        }
        session.model.drives[static_cast<size_t>(index)].write_protected = true;
    }
    return 1;
}

// Checks the command's words before anything starts; 1, or -1 after a message.
int check_command(const std::vector<std::string>& words, const Options& o, Job& job) {
    // words must not be empty; main checks that before it calls.
    const std::string& verb = words[0];
    // The commands that are not a single request, with the number of words each needs after its
    // verb. run_command indexes words by these counts without checking again, so the two must be
    // changed together.
    const struct {
        const char* verb;
        size_t words;
        const char* form;
    } forms[] = {{"script", 1, "a script file"},
                 {"dump", 2, "a drive and a host file"},
                 {"load", 2, "a drive and a host file"},
                 {"dir", 1, "a drive"},
                 {"get", 3, "a drive, a CP/M file name and a host file"},
                 {"put", 3, "a drive, a host file and a CP/M file name"},
                 {"era", 2, "a drive and a CP/M file name"},
                 {"ren", 3, "a drive, a CP/M file name and its new name"},
                 {"soak", 0, "no words"}};
    for (const auto& f : forms) {
        if (verb != f.verb)
            continue;
        // This is tested before the number of words. Only a one-request command has a Job for the
        // --fault faults to go into; the commands of the table leave job untouched.
        if (!o.faults.empty()) {
            std::fprintf(stderr, "px8sim: --fault goes with a one-request command; a script "
                                 "takes fault= words or fault lines, a soak --fault-rate.\n");
            return -1;
        }
        // The verb itself is the extra word: "dump d a.img" has three words and the table says 2.
        if (words.size() == f.words + 1)
            return 1;
        std::fprintf(stderr, "px8sim: %s takes %s.\n", f.verb, f.form);
        return -1;
    }
    // Any verb outside the table is taken as a request, so an unknown command is also refused
    // here, with the reason from job_parse. On success job is filled and run_command carries it
    // out later.
    std::string why;
    if (job_parse(words, job, why) != 1) {
        std::fprintf(stderr, "px8sim: %s.\n", why.c_str());
        return -1;
    }
    return 1;
}

// Runs the command that check_command accepted; 1 when every answer was as
// expected, -1 when not.
int run_command(Session& session, const Options& o, const std::vector<std::string>& words,
                Job& job) {
    const std::string& verb = words[0];
    // Only the operation commands put their name into the session; script, soak and single
    // requests leave the field as it was. A new command of this sort has to be added here, in the
    // table of check_command and in the calls below.
    for (const char* operation : {"dump", "load", "dir", "get", "put", "era", "ren"})
        if (verb == operation)
            session.operation = verb;
    if (verb == "script")
        return run_script(session, words[1]);
    if (verb == "dump")
        return run_dump(session, words[1], words[2]);
    if (verb == "load")
        return run_load(session, words[1], words[2]);
    if (verb == "dir")
        return run_dir(session, words[1]);
    if (verb == "get")
        return run_get(session, words[1], words[2], words[3], o.user);
    if (verb == "put")
        return run_put(session, words[1], words[2], words[3], o.user);
    if (verb == "era")
        return run_era(session, words[1], words[2], o.user);
    if (verb == "ren")
        return run_ren(session, words[1], words[2], words[3], o.user);
    if (verb == "soak") {
        // The soak gets the same seed that apply_rule gives to the PX-8's own generator, so --seed
        // governs both.
        SoakSettings soak;
        soak.count = o.count;
        soak.fault_rate = o.fault_rate;
        soak.write_percent = o.write_percent;
        soak.silence_ms = o.silence_ms;
        soak.seed = o.seed;
        return run_soak(session, soak);
    }
    // The --fault faults are put after those from fault= words of the same request, in the order
    // they were given.
    job.request.faults.insert(job.request.faults.end(), o.faults.begin(), o.faults.end());
    return run_job(session, job, "");
}

// The operands after the options: the command's words, and dyrex's own
// arguments after "--" (*server_args_given then true).
void split_operands(int argc, char** argv, int first, std::vector<std::string>& words,
                    std::vector<std::string>& server_args, bool& server_args_given) {
    // Only the first "--" divides; a later one is passed on. "dir d -- a.img -- b" gives the words
    // dir and d, and the server arguments a.img, -- and b.
    bool after_dash = false;
    for (int i = first; i < argc; ++i) {
        if (!after_dash && std::strcmp(argv[i], "--") == 0) {
            // The flag is kept apart from the list because a "--" with nothing after it also
            // counts: dyrex then gets no --image paths, though server_args is empty.
            after_dash = server_args_given = true;
            continue;
        }
        (after_dash ? server_args : words).emplace_back(argv[i]);
    }
}

// The PX-8's retry rule and its times as the options set them.
void apply_rule(const Options& o, Session& session) {
    // A reference, so that the assignments below change the session itself and not a copy.
    Px8Settings& rule = session.px8.settings;
    // This replaces all the settings at once and must stay ahead of the single options, which
    // would otherwise be overwritten by the rule's defaults.
    rule = px8_use_rule(o.rule);
    // Options are in milliseconds and the settings in seconds, so --answer-ms 1500 becomes 1.5.
    // Without the option the field is still -1 and the rule's own time stays.
    if (o.answer_ms > 0)
        rule.answer_s = o.answer_ms / 1000.0;
    if (o.result_ms > 0)
        rule.result_s = o.result_ms / 1000.0;
    // Compared with >= because 0 is a valid answer here and for the two counts below.
    if (o.pause_ms >= 0)
        rule.pause_s = o.pause_ms / 1000.0;
    if (o.resends >= 0)
        rule.resends = o.resends;
    if (o.restarts >= 0)
        rule.restarts = o.restarts;
    // The steps go to standard output, while the byte trace that main sets up goes to standard
    // error, so the two can be kept apart.
    rule.narrate = o.verbose ? stdout : nullptr;
    // With a fixed seed the random choices drawn from this generator come in the same sequence in
    // each run.
    session.px8.rng.seed(o.seed);
}

// Starts dyrex on a pseudo-terminal, serving the --image files unless its
// arguments were given, with its output in the --server-log file or in a
// temporary one (*temporary_log then true). 1, or 2 after the message.
int start_dyrex(const Options& o, const std::vector<std::string>& images,
                std::vector<std::string> server_args, bool server_args_given, Server& server,
                bool& temporary_log) {
    // server_args is this function's own copy, so adding to it does not change the caller's list.
    // Arguments after "--" replace the image paths altogether; they are not combined.
    if (!server_args_given)
        for (const std::string& path : images)
            if (!path.empty())
                server_args.push_back(path);
    // The port goes in front of all other arguments, ahead of image paths and of whatever the user
    // gave after "--".
    if (o.port != "COM2") // dyrex's own default port is COM2
        server_args.insert(server_args.begin(), {"-p", o.port});
    std::string log = o.server_log;
    if (log.empty()) {
        // This must be a writable array and not a pointer to a literal, because mkstemp writes the
        // chosen name over the Xs.
        char name[] = "/tmp/px8sim-dyrex-XXXXXX";
        const int made = mkstemp(name);
        if (made < 0) {
            std::fprintf(stderr, "px8sim: Cannot create a log file in /tmp: %s.\n",
                         std::strerror(errno));
            return 2;
        }
        // Only the name is needed from here on: the log is passed to server_start as a path, and
        // the file already exists, so the name is taken.
        close(made);
        log = name;
        // Set only once the file exists and never for a --server-log file, so that the unlink
        // calls here and in stop_dyrex cannot remove a file the user named.
        temporary_log = true;
    }
    const std::string program = o.dyrex.empty() ? default_dyrex() : o.dyrex;
    std::string why;
    if (server_start(server, program, server_args, o.port, log, 10, why) != 1) {
        std::fprintf(stderr, "px8sim: %s\n", why.c_str());
        // No server runs whose output would be worth keeping, and main returns at once without
        // reaching stop_dyrex, so the file has to be removed here.
        if (temporary_log)
            unlink(log.c_str());
        return 2;
    }
    return 1;
}

// Stops the dyrex that start_dyrex started and reports an unclean end.
// Returns the status, made 1 when dyrex did not end cleanly.
int stop_dyrex(const Options& o, Server& server, bool temporary_log, int status) {
    // status comes in as the result of the requests. An unclean end can turn 0 into 1 but never
    // improves or replaces an earlier failure.
    const bool clean = server_stop(server, o.key_stop, 5) == 1;
    if (!clean) {
        // The tail must be read before the log may be removed below.
        std::fprintf(stderr, "px8sim: dyrex ended with status %d, not 0. Its last words:\n%s",
                     server.exit_status, server_log_tail(server, 6).c_str());
        status = status == 0 ? 1 : status;
    }
    // The temporary log goes only when the requests and the end of dyrex were both good; otherwise
    // it stays and its path is printed, as it may explain the failure.
    if (temporary_log && status == 0)
        unlink(server.log_path.c_str());
    else if (temporary_log)
        std::fprintf(stderr, "px8sim: dyrex's output is kept in %s.\n", server.log_path.c_str());
    return status;
}

// Writes the --timing summary. 1, or -1 after the message.
int write_timing(const Options& o, const Session& session) {
    const std::string json = timing_json(session.timing, session.px8);
    // The option's value "-" means standard output and creates no file of that name; any other
    // existing file is overwritten.
    if (o.timing == "-") {
        std::printf("%s\n", json.c_str());
    } else if (FILE* out = std::fopen(o.timing.c_str(), "w")) {
        std::fprintf(out, "%s\n", json.c_str());
        std::fclose(out);
    } else {
        std::fprintf(stderr, "px8sim: Cannot write the timing summary to %s.\n", o.timing.c_str());
        return -1;
    }
    return 1;
}

} // namespace

// Everything that can be refused without a server is checked first: options, command words, then
// images. Up to the point where the line is open a failure returns 2 directly; after that, results
// are gathered in status so that the server is still stopped and the images are still compared.
int main(int argc, char** argv) {
    Options o;
    int first = 1;
    bool help = false;
    if (parse_options(argc, argv, o, first, help) != 1)
        return 2;
    // parse_options has already printed the help or the version.
    if (help)
        return 0;
    std::vector<std::string> words, server_args;
    bool server_args_given = false;
    split_operands(argc, argv, first, words, server_args, server_args_given);
    if (words.empty()) {
        std::fprintf(stderr, "px8sim: No command given; px8sim --help lists them.\n");
        return 2;
    }

    Job job;
    if (check_command(words, o, job) != 1)
        return 2;

    Session session;
    std::vector<std::string> images;
    // The images must be read into the model before dyrex starts, because the model has to begin
    // from the contents the files had before any request changed them.
    if (load_images(o, session, images) != 1)
        return 2;
    session.quiet = o.quiet;
    apply_rule(o, session);

    Server server;
    bool temporary_log = false;
    Line line;
    // peer stays -1 for a serial device, where there is no slave side to ask; line_unread then
    // counts only the bytes held in the adapter.
    int fd = -1, peer = -1;
    if (!o.device.empty()) {
        std::string why;
        fd = device_open(o.device, o.baud, why);
        if (fd < 0) {
            std::fprintf(stderr, "px8sim: %s\n", why.c_str());
            return 2;
        }
    } else {
        if (start_dyrex(o, images, server_args, server_args_given, server, temporary_log) != 1)
            return 2;
        // With a server, master and slave come from the Server object, and main does not close fd
        // itself as it does for a device.
        fd = server.master;
        peer = server.slave;
    }
    line_open(line, fd, peer, o.rate, o.chunk, o.trace ? stderr : nullptr);
    // This must follow line_open, which resets the whole Line and would switch the adapter off
    // again.
    line_set_latency(line, o.latency_ms);
    // The session keeps only a pointer, so line has to live until run_command is done.
    session.px8.line = &line;

    // The clock is read right around the command, so starting and stopping dyrex are not part of
    // the measured time.
    session.timing.start = line_now();
    const int result = run_command(session, o, words, job);
    session.timing.end = line_now();

    int status = result == 1 ? 0 : 1;
    if (o.device.empty())
        status = stop_dyrex(o, server, temporary_log, status);
    else
        close(fd);
    // The comparison waits until dyrex has been stopped, so that the files are no longer being
    // written. It is made after failed requests too, since the images can show what went wrong.
    if (status != 2 && run_check_images(session) != 1)
        status = 1;
    // The summary is written even when requests failed; if it cannot be written, a run that was
    // good so far ends with 1.
    if (!o.timing.empty() && write_timing(o, session) != 1)
        status = status == 0 ? 1 : status;
    return status;
}
