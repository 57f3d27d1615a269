// parse_harness.h - runs one argument vector through getopts() and checks
// every result, stored argument and message on the way.

#ifndef DYREX_TESTS_GETOPTS_PARSE_HARNESS_H
#define DYREX_TESTS_GETOPTS_PARSE_HARNESS_H

#include <vector>

// One getopts() call: its result, the text of the stored argument (null for
// a null argument) and everything it printed on standard error.
struct Step {
    int result;
    const char* arg;
    const char* message;
};

// An argument vector (the words after the program name; a null entry ends
// it early), the steps before the closing 0, and the word index after it.
struct ParseCase {
    const char* title;
    std::vector<const char*> words;
    std::vector<Step> steps;
    int optind;
    unsigned ctrls = 0;
};

// The command name every message starts with: optinit() gets a path.
inline constexpr const char* harness_argv0 = "/usr/local/bin/prog";

// Parse `c.words` against `table` under `c.ctrls` and check each step, that
// every stored argument points into the words (nothing copied), that the
// closing 0 prints nothing and leaves the stored argument alone, and the
// final word index.
void run_case(const char* const* table, const ParseCase& c);

#endif
