// Folding of repeated console and log lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "epsp.h"
#include "globals.h"
#include "repeats.h"

namespace {

// A line to standard output ('o') or standard error ('e'); 'b' a break.
struct Put {
    char to;
    const char* text;
};

struct Folding {
    const char* name;
    bool on;
    std::vector<Put> puts;
    // What each stream must hold once repeat_end has written any count still open.
    std::string out, err;
};

// Not built on ServerTest, so nothing resets the trace settings here; the test body has to undo
// what it sets.
class ServerRepeats : public ::testing::TestWithParam<Folding> {};

TEST_P(ServerRepeats, FoldsIdenticalConsecutiveLinesOfTheConsole) {
    const Folding& f = GetParam();
    Repeats repeats;
    // Folding keeps its state in this local object. The pointer is taken back before the function
    // ends, or later tests would reach an object that no longer exists.
    trace_settings.repeats = &repeats;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Without this call the lines pass straight through, although repeat_end is still called
    // below.
    if (f.on)
        repeat_begin();
    for (const Put& p : f.puts) {
        if (p.to == 'b')
            repeat_break();
        else
            repeat_line(p.to == 'o' ? stdout : stderr, p.text);
    }
    // Must come before the captured text is fetched: a run that is still open gets its count only
    // here, as in CountAtTheEnd.
    repeat_end();
    trace_settings.repeats = nullptr;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), f.out);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), f.err);
}

// The count leaves out the first line, so three equal lines give "repeated 2 times". A single
// repeat is simply written again instead of counted.
INSTANTIATE_TEST_SUITE_P(
    Lines, ServerRepeats,
    ::testing::Values(
        Folding{"CountWhenADifferentLineComes",
                true,
                {{'o', "a\n"}, {'o', "a\n"}, {'o', "a\n"}, {'o', "b\n"}},
                "a\n(the last line repeated 2 times)\nb\n",
                ""},
        Folding{"CountAtTheEnd",
                true,
                {{'o', "b\n"}, {'o', "a\n"}, {'o', "a\n"}, {'o', "a\n"}, {'o', "a\n"}},
                "b\na\n(the last line repeated 3 times)\n",
                ""},
        Folding{"OneRepeatIsWrittenAgain", true, {{'o', "a\n"}, {'o', "a\n"}}, "a\na\n", ""},
        // The console is one output: a line on the other stream ends a run.
        Folding{"OtherStreamEndsTheRun",
                true,
                {{'e', "a\n"}, {'e', "a\n"}, {'e', "a\n"}, {'o', "a\n"}, {'e', "a\n"}},
                "a\n",
                "a\n(the last line repeated 2 times)\na\n"},
        Folding{"BreakForgetsTheLine",
                true,
                {{'o', "a\n"}, {'o', "a\n"}, {'o', "a\n"}, {'b', ""}, {'o', "a\n"}},
                "a\n(the last line repeated 2 times)\na\n",
                ""},
        // A line without its newline gets one before the count.
        Folding{"LineWithoutNewline",
                true,
                {{'e', "x"}, {'e', "x"}, {'e', "x"}},
                "",
                "x\n(the last line repeated 2 times)\n"},
        Folding{"OffWritesEveryLine",
                false,
                {{'o', "a\n"}, {'o', "a\n"}, {'o', "a\n"}},
                "a\na\na\n",
                ""}),
    [](const ::testing::TestParamInfo<Folding>& row) { return std::string(row.param.name); });

// The trace folds on standard error and in the log file alike.
TEST(ServerRepeatsTrace, TraceLinesFoldOnTheConsoleAndInTheLogFile) {
    // A temporary file open for writing and reading, so the log can be read back through the same
    // stream.
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    Repeats repeats;
    trace_settings.repeats = &repeats;
    fp_log = log;
    dbglvl = DBG_LOGFILE;
    const std::string line = "Rec'd 1 of 1, retries 0, first byte 0x00.\n";
    ::testing::internal::CaptureStderr();
    repeat_begin();
    // The first line is written as it is and the other 49 are folded into one count.
    for (int i = 0; i < 50; ++i)
        writerr(DBG_LOGFILE, TRC_TEXT, line.c_str(), static_cast<unsigned>(line.size()));
    repeat_end();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string folded = line + "(the last line repeated 49 times)\n";
    EXPECT_EQ(err, folded);
    // The stream was last written to; it must be repositioned before it may be read, and reading
    // has to start at the beginning.
    std::rewind(log);
    char text[200] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, log);
    EXPECT_EQ(std::string(text, n), folded);
    // Drops the pointer to the local Repeats before that object goes out of scope.
    trace_settings = TraceSettings{};
    std::fclose(log);
}

} // namespace
