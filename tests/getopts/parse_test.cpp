// Parsing with one table of every kind of option: bundles, attached and
// next-word arguments, long options, fallbacks, lists and the end of the
// options. Each case lists the results, stored arguments and messages.

#include "parse_harness.h"

#include "getopts.h"

#include <gtest/gtest.h>

namespace {

// The character after the letter sets the kind: '|' takes no argument, ':' needs one, '?' may have
// one, '+' is a list that needs a value and '*' a list that may go without. A leading '-' keeps an
// entry out of the usage text, yet it parses like the others. The fallback and unknown-letter
// cases below rely on 'd' and 'q' not being letters of this table.
const char* const table[] = {"h|help", "v|verbose", "p:port", "-x:debug",
                             "f+file", "l?level",   "t*tag",  nullptr};

// As a step's argument it expects a stored null pointer, while "" expects an empty string; as a
// message it expects no output.
constexpr const char* none = nullptr;

// run_case() makes a new record for each case, so no parsing state passes from one to the next.
void run_all(const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases)
        run_case(table, c);
}

// The rest of the word is the argument if there is any, otherwise the next word is. In "-vp",
// "COM1", "disk" the p ends its word and takes word 1, which leaves the index at 2, on "disk".
TEST(GetoptsParse, LettersAndBundles) {
    run_all({
        {"bundle", {"-hv"}, {{'h', none, none}, {'v', none, none}}, 1},
        {"separate words", {"-h", "-v", "file"}, {{'h', none, none}, {'v', none, none}}, 2},
        {"hidden letter", {"-x3"}, {{'x', "3", none}}, 1},
        {"attached argument", {"-pCOM1"}, {{'p', "COM1", none}}, 1},
        {"next-word argument", {"-p", "COM1"}, {{'p', "COM1", none}}, 2},
        {"argument after a bundle", {"-hpCOM1"}, {{'h', none, none}, {'p', "COM1", none}}, 1},
        {"bundle ends in a letter with argument",
         {"-vp", "COM1", "disk"},
         {{'v', none, none}, {'p', "COM1", none}},
         2},
        {"empty word is an argument", {"-p", ""}, {{'p', "", none}}, 2},
    });
}

// A missing argument still returns the option's own letter; the stored null and the message show
// the failure. A word beginning with a dash is not taken but parsed in its turn, so the "-5" after
// "-p" is reported as an unknown letter. The message names the option in the form that was typed,
// -p or --port.
TEST(GetoptsParse, MissingArguments) {
    run_all({
        {"dash word not taken",
         {"-p", "-v"},
         {{'p', none, "prog: argument required for -p option.\n"}, {'v', none, none}},
         2},
        {"last word", {"-p"}, {{'p', none, "prog: argument required for -p option.\n"}}, 1},
        {"hidden option", {"-x"}, {{'x', none, "prog: argument required for -x option.\n"}}, 1},
        {"negative number not taken",
         {"-p", "-5"},
         {{'p', none, "prog: argument required for -p option.\n"},
          {-1, "5", "prog: unknown option -5.\n"}},
         2},
        {"double dash not taken",
         {"-p", "--", "x"},
         {{'p', none, "prog: argument required for -p option.\n"}},
         2},
        {"long option at the end",
         {"--port"},
         {{'p', none, "prog: argument required for --port option.\n"}},
         1},
        {"required list",
         {"--file", "-h"},
         {{'f', none, "prog: argument required for --file option.\n"}, {'h', none, none}},
         2},
    });
}

// Here a missing argument is no error, so null is stored without a message. A following word
// without a dash is taken as the value, even if the user meant it as an operand.
TEST(GetoptsParse, OptionalArguments) {
    run_all({
        {"next word", {"-l", "3"}, {{'l', "3", none}}, 2},
        {"attached", {"-l3"}, {{'l', "3", none}}, 1},
        {"dash word: no argument, no message",
         {"-l", "-v"},
         {{'l', none, none}, {'v', none, none}},
         2},
        {"last word", {"-l"}, {{'l', none, none}}, 1},
        {"long with value", {"--level=2"}, {{'l', "2", none}}, 1},
        {"long without value", {"--level"}, {{'l', none, none}}, 1},
    });
}

// The first '=' or ':' ends the name and everything after it is the value, so "--port=a:b=c"
// stores "a:b=c". A flag given a value still returns its letter and stores that value, with a
// message that spells the name in full: "--verb=" is reported as --verbose. Unknown and ambiguous
// names store the whole text after the dashes, value included.
TEST(GetoptsParse, LongOptions) {
    run_all({
        {"equals", {"--port=COM1"}, {{'p', "COM1", none}}, 1},
        {"colon", {"--port:COM1"}, {{'p', "COM1", none}}, 1},
        {"next word", {"--port", "COM1"}, {{'p', "COM1", none}}, 2},
        {"abbreviation", {"--po", "COM1"}, {{'p', "COM1", none}}, 2},
        {"upper case", {"--PORT=COM1"}, {{'p', "COM1", none}}, 1},
        {"empty value", {"--port="}, {{'p', "", none}}, 1},
        {"first separator counts", {"--port=a:b=c"}, {{'p', "a:b=c", none}}, 1},
        {"hidden long name", {"--debug", "9"}, {{'x', "9", none}}, 2},
        {"flag", {"--help"}, {{'h', none, none}}, 1},
        {"value for a flag",
         {"--help=yes"},
         {{'h', "yes", "prog: option --help does NOT take an argument.\n"}},
         1},
        {"empty value for a flag",
         {"--verb="},
         {{'v', "", "prog: option --verbose does NOT take an argument.\n"}},
         1},
        {"unknown", {"--quiet"}, {{-2, "quiet", "prog: unknown option --quiet.\n"}}, 1},
        {"unknown keeps the value",
         {"--quiet=1", "x"},
         {{-2, "quiet=1", "prog: unknown option --quiet=1.\n"}},
         1},
        {"empty name matches every long name",
         {"--=x"},
         {{-3, "=x", "prog: ambiguous option --=x.\n"}},
         1},
    });
}

// Each form falls back to the other, and messages follow the form that matched: "-debug" is
// reported as --debug, "--x" as -x. Once "--hq" has matched h, the rest is an ordinary bundle, so
// q gives -1 and not -2. An unknown letter stores the word from that letter on, and the next call
// continues behind it: "-qv" stores "qv", then returns v.
TEST(GetoptsParse, FallbackBetweenLettersAndLongNames) {
    run_all({
        {"long name falls back to letters", {"--hv"}, {{'h', none, none}, {'v', none, none}}, 1},
        {"fallback letter then unknown letter",
         {"--hq"},
         {{'h', none, none}, {-1, "q", "prog: unknown option -q.\n"}},
         1},
        {"fallback letter with attached argument", {"--pCOM1"}, {{'p', "COM1", none}}, 1},
        {"letter falls back to long name", {"-debug=3"}, {{'x', "3", none}}, 1},
        {"fallback long name takes the next word", {"-debug", "3"}, {{'x', "3", none}}, 2},
        {"fallback long name still reports a missing argument",
         {"-debug"},
         {{'x', none, "prog: argument required for --debug option.\n"}},
         1},
        {"fallback letter still reports a missing argument",
         {"--x"},
         {{'x', none, "prog: argument required for -x option.\n"}},
         1},
        {"unknown letter", {"-q"}, {{-1, "q", "prog: unknown option -q.\n"}}, 1},
        {"unknown letter then the rest of the bundle",
         {"-qv"},
         {{-1, "qv", "prog: unknown option -q.\n"}, {'v', none, none}},
         1},
    });
}

// Once a list option has a value, the words that follow come back under its letter. In the first
// case a and b both return f, -v ends the list, and c stays an operand at index 4. A list that got
// no value does not collect, so the "a" after "-t", "-v" is left at index 2. A lone dash met while
// collecting is reported and passed over, and ends the list: "b" stays at index 3.
TEST(GetoptsParse, ListOptions) {
    run_all({
        {"collects until the next option",
         {"-f", "a", "b", "-v", "c"},
         {{'f', "a", none}, {'f', "b", none}, {'v', none, none}},
         4},
        {"long list", {"--file", "a", "b"}, {{'f', "a", none}, {'f', "b", none}}, 3},
        {"attached first value", {"-fa", "b"}, {{'f', "a", none}, {'f', "b", none}}, 2},
        {"long value then words", {"--file=a", "b"}, {{'f', "a", none}, {'f', "b", none}}, 2},
        {"empty and one-letter words are values",
         {"-f", "a", "", "x", "-h"},
         {{'f', "a", none}, {'f', "", none}, {'f', "x", none}, {'h', none, none}},
         5},
        {"double dash ends the list", {"-f", "a", "--", "b"}, {{'f', "a", none}}, 3},
        {"lone dash while collecting",
         {"-f", "a", "-", "b"},
         {{'f', "a", none}, {-1, "-", "prog: unknown option -.\n"}},
         3},
        {"lone dash as the last word",
         {"-f", "a", "-"},
         {{'f', "a", none}, {-1, "-", "prog: unknown option -.\n"}},
         3},
        {"optional list without value does not collect",
         {"-t", "-v", "a"},
         {{'t', none, none}, {'v', none, none}},
         2},
        {"optional list with value collects",
         {"-t", "a", "b"},
         {{'t', "a", none}, {'t', "b", none}},
         3},
        {"optional list at the end", {"-t"}, {{'t', none, none}}, 1},
        {"required list without value does not collect",
         {"-f", "-h", "a"},
         {{'f', none, "prog: argument required for -f option.\n"}, {'h', none, none}},
         2},
    });
}

// Cases without steps expect 0 from the very first call. The final index is where the operands
// begin: "--" is passed over and gives 1, while "-", "x" and "" stay at 0. Parsing stops at the
// first operand, so the -v after "disk.img" is not examined.
TEST(GetoptsParse, EndOfOptions) {
    run_all({
        {"no words", {}, {}, 0},
        {"double dash is consumed", {"--", "-h"}, {}, 1},
        {"lone dash stays", {"-", "-h"}, {}, 0},
        {"one-letter word stays", {"x"}, {}, 0},
        {"empty word stays", {""}, {}, 0},
        {"operand stays", {"-h", "disk.img", "-v"}, {{'h', none, none}}, 1},
        {"null entry ends the words", {"-h", nullptr, "-v"}, {{'h', none, none}}, 1},
        {"plus word is an operand without OPT_PLUS", {"+v"}, {}, 0},
    });
}

// After "--" a further call examines the words as options again.
TEST(GetoptsParse, DoubleDashThenCallingOn) {
    const char* words[] = {"--", "-h"};
    options_t* opts = optinit("prog", table);
    const char* arg = nullptr;
    EXPECT_EQ(getopts(opts, 2, words, &arg), 0);
    EXPECT_EQ(getoptind(opts), 1);
    // A caller therefore has to stop at the first 0; going on turns the operand "-h" into an
    // option.
    EXPECT_EQ(getopts(opts, 2, words, &arg), 'h');
    optfree(opts);
}

// The calling pattern of both programs: parse argv after its first entry,
// then getoptind() + 1 is the first operand in argv.
TEST(GetoptsParse, FirstOperandInProgramArgv) {
    // Writable arrays, because the entries of a program's argv are char* and a string literal does
    // not convert to that.
    char prog[] = "/bin/dyrex", h[] = "-h", p[] = "-p", com[] = "COM2", disk[] = "d.img";
    char* argv[] = {prog, h, p, com, disk, nullptr};
    int argc = 5;
    options_t* opts = optinit(argv[0], table);
    const char* arg = nullptr;
    std::string seen;
    int c;
    // Four words are passed: h returns first, then p with "COM2", then 0 at "d.img".
    while ((c = getopts(opts, argc - 1, argv + 1, &arg)) != 0)
        seen += static_cast<char>(c);
    EXPECT_EQ(seen, "hp");
    // The index counts from argv + 1. Three words are used up, so it is 3 and the operand is
    // argv[4].
    EXPECT_STREQ(argv[getoptind(opts) + 1], "d.img");
    optfree(opts);
}

} // namespace
