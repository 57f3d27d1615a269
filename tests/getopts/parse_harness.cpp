/*
 * Replays a command line through getopts() on a fresh record and compares what comes back, at most
 * one call per expected step. Each call gets its own capture of standard error and an argument
 * pointer reset to a marker, so a message or a stored argument counts for the call that made it.
 * One more call must then return 0, after which the word index is compared and the record freed.
 */
#include "parse_harness.h"

#include "getopts.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

// True when `p` lies inside one of the words, terminator included.
static bool points_into(const char* p, const std::vector<const char*>& words) {
    for (const char* w : words) {
        if (w == nullptr)
            continue;
        // The end is included because an empty value points at a terminator: for "--port=" that is
        // w + 7.
        if (p >= w && p <= w + std::strlen(w))
            return true;
    }
    return false;
}

void run_case(const char* const* table, const ParseCase& c) {
    SCOPED_TRACE(c.title);
    options_t* opts = optinit(harness_argv0, table);
    optctrl(opts, c.ctrls);
    const int argc = static_cast<int>(c.words.size());
    // Compared by address: a pointer still equal to it means nothing was stored, which is not the
    // same as a stored null.
    const char* const sentinel = "unset";

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& want = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        const char* stored = sentinel;
        testing::internal::CaptureStderr();
        int result = getopts(opts, argc, c.words.data(), &stored);
        std::string message = testing::internal::GetCapturedStderr();

        EXPECT_EQ(result, want.result);
        EXPECT_EQ(message, want.message ? want.message : "");
        if (want.arg == nullptr) {
            EXPECT_EQ(stored, nullptr);
        } else if (stored == nullptr || stored == sentinel) {
            ADD_FAILURE() << "no argument stored, expected \"" << want.arg << "\"";
        } else {
            EXPECT_STREQ(stored, want.arg);
            EXPECT_TRUE(points_into(stored, c.words)) << "argument is not in the words";
        }
        if (result == 0)
            break;
    }

    const char* stored = sentinel;
    testing::internal::CaptureStderr();
    int result = getopts(opts, argc, c.words.data(), &stored);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0) << "options did not end after the listed steps";
    EXPECT_EQ(message, "");
    EXPECT_EQ(stored, sentinel) << "the closing 0 stored an argument";
    EXPECT_EQ(getoptind(opts), c.optind);
    optfree(opts);
}
