// The control flags: quiet, plus words, short style, long style, strict,
// and their combinations.

#include "parse_harness.h"

#include "getopts.h"

#include <gtest/gtest.h>

namespace {

// Every expectation below hangs on these entries. A | entry takes no argument, p and x need one,
// and f collects words, giving one result for each. There is no q, d, e, b, u or g, so those
// letters fail as unknown, and adding one would change the expected results.
const char* const table[] = {"h|help", "v|verbose", "p:port", "-x:debug",
                             "f+file", "l?level",   nullptr};

// The third value of an expected result is the message; this null stands for a result that prints
// nothing.
constexpr const char* none = nullptr;

void run_all(const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases)
        run_case(table, c);
}

// The codes and arguments are those a parse with messages gives, so a caller can still tell
// failures apart: a missing argument is the letter with a null argument, and --ver=1 is v with the
// unwanted "1". In --=1 the name before the equals sign is empty and so fits several long names,
// which gives -3.
TEST(GetoptsCtrlFlags, QuietKeepsResults) {
    run_all({
        {"every failure, no message",
         {"-q", "--quiet", "--ver=1", "--help=1", "--v", "-p"},
         {{-1, "q", none},
          {-2, "quiet", none},
          {'v', "1", none},
          {'h', "1", none},
          {'v', none, none},
          {'p', none, none}},
         6,
         OPT_QUIET},
        {"ambiguous, no message", {"--=1"}, {{-3, "=1", none}}, 1, OPT_QUIET},
        {"lone dash while collecting, no message",
         {"-f", "a", "-"},
         {{'f', "a", none}, {-1, "-", none}},
         3,
         OPT_QUIET},
    });
}

// With OPT_PLUS a plus word counts as an option wherever it stands, so it ends a list and cannot
// serve as the argument of -p. A lone plus depends on the state: during a list it is consumed as
// an error, leaving the index at 3 on "b"; otherwise it stops the parse unconsumed, at index 0.
TEST(GetoptsCtrlFlags, Plus) {
    run_all({
        {"plus word is a long option", {"+port", "COM1"}, {{'p', "COM1", none}}, 2, OPT_PLUS},
        {"plus value", {"+port=COM1"}, {{'p', "COM1", none}}, 1, OPT_PLUS},
        {"plus word is never an argument",
         {"-p", "+v"},
         {{'p', none, "prog: argument required for -p option.\n"}, {'v', none, none}},
         2,
         OPT_PLUS},
        {"without OPT_PLUS it is", {"-p", "+v"}, {{'p', "+v", none}}, 2},
        {"plus word ends a list",
         {"-f", "a", "+help"},
         {{'f', "a", none}, {'h', none, none}},
         3,
         OPT_PLUS},
        {"lone plus while collecting",
         {"-f", "a", "+", "b"},
         {{'f', "a", none}, {-1, "+", "prog: unknown option +.\n"}},
         3,
         OPT_PLUS},
        {"lone plus is a list value without OPT_PLUS",
         {"-f", "a", "+"},
         {{'f', "a", none}, {'f', "+", none}},
         3},
        {"lone plus ends the options", {"+", "-h"}, {}, 0, OPT_PLUS},
        {"unknown plus word uses the long prefix",
         {"+quiet"},
         {{-2, "quiet", "prog: unknown option --quiet.\n"}},
         1,
         OPT_PLUS},
    });
}

// Letters are tried first here. In --hv the second dash is itself taken as a letter and fails, its
// result carrying the rest of the word, "-hv", and the parse then goes on with h and v. -debug=3
// gives x because d is no letter of the table and the whole word is then tried as a long name.
TEST(GetoptsCtrlFlags, ShortStyle) {
    run_all({
        {"double dash word is a bundle starting with a dash",
         {"--hv"},
         {{-1, "-hv", "prog: unknown option --.\n"}, {'h', none, none}, {'v', none, none}},
         1,
         OPT_SHORTSTYLE},
        {"long name only by letter fallback", {"-debug=3"}, {{'x', "3", none}}, 1, OPT_SHORTSTYLE},
        {"plus word stays an operand without OPT_PLUS", {"+hv"}, {}, 0, OPT_SHORTSTYLE},
        {"plus word is letters under OPT_PLUS",
         {"+hv"},
         {{'h', none, none}, {'v', none, none}},
         1,
         OPT_SHORTSTYLE | OPT_PLUS},
        {"plus letters take arguments",
         {"+p", "COM1", "+pCOM2"},
         {{'p', "COM1", none}, {'p', "COM2", none}},
         3,
         OPT_SHORTSTYLE | OPT_PLUS},
        {"plus word with unknown letter",
         {"+q"},
         {{-1, "q", "prog: unknown option -q.\n"}},
         1,
         OPT_SHORTSTYLE | OPT_PLUS},
    });
}

// A single-dash word is tried as a long name first, abbreviations included, and as letters only
// when no name fits, as with -hv.
TEST(GetoptsCtrlFlags, LongStyle) {
    run_all({
        {"single dash long option", {"-port", "COM1"}, {{'p', "COM1", none}}, 2, OPT_LONGSTYLE},
        {"single dash abbreviation", {"-verb"}, {{'v', none, none}}, 1, OPT_LONGSTYLE},
        {"falls back to letters",
         {"-hv"},
         {{'h', none, none}, {'v', none, none}},
         1,
         OPT_LONGSTYLE},
        {"double dash still long", {"--help"}, {{'h', none, none}}, 1, OPT_LONGSTYLE},
        {"messages use one dash",
         {"-quiet", "-help=yes", "--ver", "-port"},
         {{-2, "quiet", "prog: unknown option -quiet.\n"},
          {'h', "yes", "prog: option -help does NOT take an argument.\n"},
          {'v', none, none},
          {'p', none, "prog: argument required for -port option.\n"}},
         4,
         OPT_LONGSTYLE},
        {"lone dash while collecting",
         {"-file", "a", "-", "b"},
         {{'f', "a", none}, {-1, "-", "prog: unknown option -.\n"}},
         3,
         OPT_LONGSTYLE},
        {"plus words under long style too",
         {"+port", "1"},
         {{'p', "1", none}},
         2,
         OPT_LONGSTYLE | OPT_PLUS},
        {"plus word tried as a long name first under both styles",
         {"+port", "1", "+hv"},
         {{'p', "1", none}, {'h', none, none}, {'v', none, none}},
         3,
         OPT_LONGSTYLE | OPT_SHORTSTYLE | OPT_PLUS},
    });
}

// OPT_STRICT removes the second try. -debug then fails letter by letter, five results from one
// word, while a failed long name gives a single -2 for the whole word. In --help the l takes the
// remaining "p" as its argument.
TEST(GetoptsCtrlFlags, Strict) {
    run_all({
        {"no letter fallback",
         {"-debug"},
         {{-1, "debug", "prog: unknown option -d.\n"},
          {-1, "ebug", "prog: unknown option -e.\n"},
          {-1, "bug", "prog: unknown option -b.\n"},
          {-1, "ug", "prog: unknown option -u.\n"},
          {-1, "g", "prog: unknown option -g.\n"}},
         1,
         OPT_STRICT},
        {"no long-name fallback",
         {"--hv"},
         {{-2, "hv", "prog: unknown option --hv.\n"}},
         1,
         OPT_STRICT},
        {"long style without letters",
         {"-hv"},
         {{-2, "hv", "prog: unknown option -hv.\n"}},
         1,
         OPT_LONGSTYLE | OPT_STRICT},
        {"short style without long names",
         {"--help"},
         {{-1, "-help", "prog: unknown option --.\n"},
          {'h', none, none},
          {-1, "elp", "prog: unknown option -e.\n"},
          {'l', "p", none}},
         1,
         OPT_SHORTSTYLE | OPT_STRICT},
    });
}

// The flags byte: the old value comes back, the low 8 bits are kept, and
// OPT_QUERY reads without changing.
TEST(GetoptsCtrlFlags, Optctrl) {
    options_t* opts = optinit("prog", table);
    EXPECT_EQ(opts->optctrls, 0u);
    EXPECT_EQ(optctrl(opts, OPT_QUIET | OPT_PLUS), 0u);
    EXPECT_EQ(optctrl(opts, OPT_QUERY), OPT_QUIET | OPT_PLUS);
    // OPT_STRICT is dropped because OPT_QUERY is set too; the next call still returns the old
    // pair.
    EXPECT_EQ(optctrl(opts, OPT_QUERY | OPT_STRICT), OPT_QUIET | OPT_PLUS);
    // 0x1c8 is 0x100 + 0xc8, and only 0xc8 is stored.
    EXPECT_EQ(optctrl(opts, 0x1c8u), OPT_QUIET | OPT_PLUS);
    EXPECT_EQ(optctrl(opts, OPT_QUERY), 0xc8u);
    EXPECT_EQ(opts->optctrls, 0xc8u);
    optfree(opts);
}

// Bits without meaning change nothing in parsing.
TEST(GetoptsCtrlFlags, UnusedBitsIgnored) {
    // Both words need the default second try: -debug as a long name, --hq as letters. The two
    // dashes in the --debug message show that long style stays off.
    run_case(table, {"bits 0x40 and 0x80",
                     {"-debug", "--hq"},
                     {{'x', none, "prog: argument required for --debug option.\n"},
                      {'h', none, none},
                      {-1, "q", "prog: unknown option -q.\n"}},
                     2,
                     0xc0u});
}

} // namespace
