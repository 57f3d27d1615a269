// Fuzz target for the option library: arbitrary argument vectors parsed
// against fixed, valid option tables.
//
// Input layout:
//   byte 0   which table (the server's, the utility's, or one with every kind)
//   byte 1   control flags for optctrl (low 6 bits; OPT_QUERY reads only)
//   rest     the words, separated by zero bytes (at most MAX_WORDS)
//
// Beyond the sanitizers' own checks, each run asserts what every caller
// relies on: getopts returns a letter of the table, 0, -1, -2 or -3; a stored
// argument is null or points into the words; the index of the next word stays
// within the words; the parse ends (each call makes progress, so a bounded
// number of calls suffices); a second parse after optreset gives the same
// results; and the usage text of the table can be printed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "getopts.h"

namespace {

// The server's and the utility's tables as they stand in the programs, and a
// table with every kind of option, a hidden one and shared name prefixes.
const char* const server_table[] = {"h|help",  "-?|",    "-l:logfile", "p:port",   "r:readonly",
                                    "s|speed", "u:unit", "v|verbose",  "-x:debug", nullptr};
const char* const utility_table[] = {
    "h|help", "-?|",    "b|build",   "c|check", "d|directory", "e|erase",
    "r|read", "u:user", "v|verbose", "w|write", "-x:debug",    nullptr,
};
const char* const kinds_table[] = {"h|help", "V|version", "v|verbose", "p:port", "-x:debug",
                                   "f+file", "l?level",   "m*mode",    "q",      nullptr};
const char* const* const tables[] = {server_table, utility_table, kinds_table};
constexpr std::size_t NTABLES = sizeof tables / sizeof tables[0];

constexpr std::size_t MAX_WORDS = 64;

FILE* null_stream() {
    static FILE* fp = std::fopen("/dev/null", "w");
    return fp;
}

// The value getopts returns for an entry: its letter after the hidden mark.
bool is_table_letter(const char* const* table, int c) {
    for (const char* const* p = table; *p != nullptr; ++p) {
        const char* entry = (*p)[0] == '-' ? *p + 1 : *p;
        if (static_cast<unsigned char>(entry[0]) == c)
            return true;
    }
    return false;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "getopts_fuzz: %s\n", what);
    std::abort();
}

struct Result {
    int c;
    const char* arg;
    int index;
};

// Parses the words to the first 0 and checks every result; the results are
// appended to out.
void parse_all(options_t* opts, const char* const* table, int argc, const char* const* argv,
               const char* text_begin, const char* text_end, std::vector<Result>& out) {
    // Every call consumes a word or at least one character of a word, so the
    // characters plus the words bound the number of calls.
    const long limit = (text_end - text_begin) + argc + 2;
    for (long calls = 0;; ++calls) {
        if (calls > limit)
            fail("getopts did not reach the end of the words");
        const char* arg = reinterpret_cast<const char*>(1);
        int c = getopts(opts, argc, argv, &arg);
        int index = getoptind(opts);
        if (index < 0 || index > argc)
            fail("getoptind is outside the words");
        if (c == 0) {
            out.push_back({0, nullptr, index});
            return;
        }
        if (c > 0 && !is_table_letter(table, c))
            fail("getopts returned a letter that is not in the table");
        if (c < -3)
            fail("getopts returned an unknown negative result");
        if (arg == reinterpret_cast<const char*>(1))
            fail("getopts did not store an argument");
        if (arg != nullptr && (arg < text_begin || arg >= text_end))
            fail("the stored argument points outside the words");
        out.push_back({c, arg, index});
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const char* const* table = tables[data[0] % NTABLES];
    const unsigned flags = data[1] & 0x3F;

    // The words, each ended by a zero byte, in one buffer.
    std::vector<char> text(data + 2, data + size);
    text.push_back('\0');
    std::vector<const char*> argv;
    argv.push_back(text.data());
    for (std::size_t i = 0; i + 1 < text.size() && argv.size() < MAX_WORDS; ++i) {
        if (text[i] == '\0')
            argv.push_back(&text[i + 1]);
    }
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    const char* text_begin = text.data();
    const char* text_end = text.data() + text.size();

    options_t* opts = optinit("/usr/bin/fuzzed", table);
    if (std::strcmp(opts->cmdname, "fuzzed") != 0)
        fail("cmdname is not the part after the last slash");
    optctrl(opts, flags);

    std::vector<Result> first;
    parse_all(opts, table, argc, argv.data(), text_begin, text_end, first);
    optreset(opts);
    std::vector<Result> second;
    parse_all(opts, table, argc, argv.data(), text_begin, text_end, second);
    if (first.size() != second.size())
        fail("a parse after optreset gave a different number of results");
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i].c != second[i].c || first[i].arg != second[i].arg ||
            first[i].index != second[i].index)
            fail("a parse after optreset gave different results");
    }
    const unsigned expected_flags = (flags & OPT_QUERY) ? 0 : flags;
    if (optctrl(opts, OPT_QUERY) != expected_flags)
        fail("optctrl lost the flags");

    optusage(opts, "[files...]", null_stream());
    optfree(opts);
    return 0;
}
