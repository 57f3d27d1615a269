// Table verification: bad entries are reported together, then the program
// ends with status 127; odd but valid tables pass.

#include "getopts.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Gives the whole message expected for one entry. The death tests compare it with testing::Eq, so
// wording, tab and newlines must match byte for byte; shown is the entry as the message quotes it,
// without a leading dash.
const std::string too_short(const char* shown) {
    return std::string("getopts(3): invalid option spec \"") + shown +
           "\".\n\tmust be at least 1 character long.\n";
}

const std::string bad_kind(const char* shown) {
    return std::string("getopts(3): invalid option spec \"") + shown +
           "\".\n\t2nd character must be in the set \"|?:*+\".\n";
}

// In the death tests the exit comes before this returns; for a table that passes, the options are
// freed here.
void init_and_free(const char* const* table) {
    optfree(optinit("prog", table));
}

TEST(GetoptsVerifyDeathTest, BadTablesEndWith127) {
    // In this style the child process runs the test binary afresh instead of going on from a bare
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const empty[] = {"h|help", "", nullptr};
    // The leading dash isn't counted as the option character, so nothing is left of this entry and
    // the message quotes an empty string.
    const char* const dash[] = {"-", nullptr};
    const char* const kind[] = {"ab", nullptr};
    const char* const hidden_kind[] = {"-x=debug", nullptr};
    // Three of the five entries are bad. Their messages must come out in table order, with nothing
    // for "h|help" and "p:port" between them.
    const char* const several[] = {"", "h|help", "xy", "-", "p:port", nullptr};

    EXPECT_EXIT(init_and_free(empty), testing::ExitedWithCode(127), testing::Eq(too_short("")));
    EXPECT_EXIT(init_and_free(dash), testing::ExitedWithCode(127), testing::Eq(too_short("")));
    EXPECT_EXIT(init_and_free(kind), testing::ExitedWithCode(127), testing::Eq(bad_kind("ab")));
    EXPECT_EXIT(init_and_free(hidden_kind), testing::ExitedWithCode(127),
                testing::Eq(bad_kind("x=debug")));
    EXPECT_EXIT(init_and_free(several), testing::ExitedWithCode(127),
                testing::Eq(too_short("") + bad_kind("xy") + too_short("")));
}

TEST(GetoptsVerify, OddButValidTables) {
    // After one leading dash is dropped, "--" still has the character "-", which makes it valid
    // where "-" alone is not.
    const char* const odd[] = {"x", "--", "-?|", " |verbose", "y*", "z+", "-l:logfile", nullptr};
    testing::internal::CaptureStderr();
    init_and_free(odd);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A null table and an empty one pass; parsing with them consumes the first
// option word and ends the options.
TEST(GetoptsVerify, NullAndEmptyTables) {
    const char* const empty[] = {nullptr};
    const char* words[] = {"-hv", "-p"};
    // The cast gives both elements of the braced list the same type; a bare nullptr would leave
    // the loop's type undeducible.
    for (const char* const* table : {static_cast<const char* const*>(nullptr), empty}) {
        options_t* opts = optinit("prog", table);
        const char* arg = nullptr;
        testing::internal::CaptureStderr();
        EXPECT_EQ(getopts(opts, 2, words, &arg), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(getoptind(opts), 1);
        const char* longword[] = {"--help"};
        // Starts the parse over, so the index of 1 checked below counts the new word and isn't
        // left from the first parse.
        optreset(opts);
        EXPECT_EQ(getopts(opts, 1, longword, &arg), 0);
        EXPECT_EQ(getoptind(opts), 1);
        optfree(opts);
    }
}

} // namespace
