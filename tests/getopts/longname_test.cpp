// Matching long names: case, abbreviations, ambiguity and the order of the
// table.

#include "parse_harness.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* none = nullptr;

TEST(GetoptsLongName, VerboseAndVersion) {
    const char* const table[] = {"a|verbose", "b|version", nullptr};
    const std::vector<ParseCase> cases = {
        {"abbreviation of verbose", {"--verb"}, {{'a', none, none}}, 1},
        {"abbreviation of version in capitals", {"--VERSI"}, {{'b', none, none}}, 1},
        {"full name in capitals", {"--VERBOSE"}, {{'a', none, none}}, 1},
        {"mixed case", {"--VeRsIoN"}, {{'b', none, none}}, 1},
        {"common part is ambiguous",
         {"--ver"},
         {{-3, "ver", "prog: ambiguous option --ver.\n"}},
         1},
        {"ambiguous keeps the value",
         {"--v=1"},
         {{-3, "v=1", "prog: ambiguous option --v=1.\n"}},
         1},
        {"longer than the long name",
         {"--verbosely"},
         {{-2, "verbosely", "prog: unknown option --verbosely.\n"}},
         1},
        {"differing character", {"--verx"}, {{-2, "verx", "prog: unknown option --verx.\n"}}, 1},
        // The silent long-name attempt of "-ver" is ambiguous; the letters
        // report for themselves, one by one.
        {"letter fallback finds an ambiguous name",
         {"-ver"},
         {{-1, "ver", "prog: unknown option -v.\n"},
          {-1, "er", "prog: unknown option -e.\n"},
          {-1, "r", "prog: unknown option -r.\n"}},
         1},
    };
    for (const ParseCase& c : cases)
        run_case(table, c);
}

// A long name that is a leading part of two earlier names is ambiguous even
// when typed in full; placed before them, or between them, its exact match
// wins.
TEST(GetoptsLongName, OrderOfTheTable) {
    const char* const after[] = {"a|verbose", "b|version", "c|ver", nullptr};
    const char* const first[] = {"c|ver", "a|verbose", "b|version", nullptr};
    const char* const between[] = {"a|verbose", "c|ver", "b|version", nullptr};
    run_case(after, {"after both", {"--ver"}, {{-3, "ver", "prog: ambiguous option --ver.\n"}}, 1});
    run_case(first, {"first", {"--ver"}, {{'c', none, none}}, 1});
    run_case(between, {"between", {"--VER"}, {{'c', none, none}}, 1});
    run_case(after, {"still abbreviates", {"--verb"}, {{'a', none, none}}, 1});
}

// Entries without a long name are passed over, and a long name may start
// with any character but white space.
TEST(GetoptsLongName, EntriesWithoutLongNames) {
    const char* const table[] = {"a",          "b|",         "c: spaced", " |only-long",
                                 " :portname", "d|d-option", nullptr};
    const std::vector<ParseCase> cases = {
        {"long-only flag returns its character", {"--only"}, {{' ', none, none}}, 1},
        {"long-only option with argument", {"--portname=x"}, {{' ', "x", none}}, 1},
        {"name after white space does not count",
         {"--spaced"},
         {{-2, "spaced", "prog: unknown option --spaced.\n"}},
         1},
        {"letter without kind", {"-ab"}, {{'a', none, none}, {'b', none, none}}, 1},
        {"long name beginning with its own letter", {"--d-opt"}, {{'d', none, none}}, 1},
        {"space is no letter", {"- "}, {{-1, " ", "prog: unknown option - .\n"}}, 1},
    };
    for (const ParseCase& c : cases)
        run_case(table, c);
}

} // namespace
