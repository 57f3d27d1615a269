// The line problems that -v reports, one line each, on the scripted line:
// through the protocol loop with folding on, as in the server's run.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "repeats.h"

using namespace dyrex_test;
using scripted::Bytes;

namespace {

const Bytes ack{ACK}, nak{NAK}, eot{EOT}, quiet{};
const Bytes sel1 = selection(FDD1);
const Bytes read_head = header(FNC_READ, 2);
const Bytes read_data = data_block({1, 0, 1}); // drive 1 (D:), track 0, sector 1
const std::string good_read = "Good data read at d: track 0 sector 1.\n";

// One fault: what the PX-8 sends (an empty arrival is a read that brings
// nothing), what it sends once it has a NAK, and dyrex's standard output.
// With `answers` the PX-8 acknowledges the result blocks and answers the
// server's EOT as they come.
struct Problem {
    const char* name;
    std::vector<Bytes> arrivals;
    std::vector<Bytes> after_nak;
    std::string out;
    bool answers = false;
};

class DyrexProblems : public ::testing::TestWithParam<Problem> {
  protected:
    void TearDown() override {
        opt_v = opt_x = 0;
        dbglvl = 0;
        scripted::reset();
    }
    // Plays the arrivals through the loop from state 0 (or `state`) and
    // returns standard output; with `verbose` off, -x with the trace off.
    std::string play(const std::vector<Bytes>& arrivals, const std::vector<Bytes>& after_nak,
                     bool verbose, int state = ST_START, int passes = 400, bool answers = false) {
        scripted::reset();
        opt_v = verbose ? 1 : 0;
        opt_x = verbose ? 0 : 1; // no spinner either way
        dbglvl = 0;
        test_exchange.unit = -1;
        for (const Bytes& a : arrivals)
            a.empty() ? scripted::queue_silence() : scripted::queue_input(a);
        bool answered = false;
        scripted::set_responder([&](const Bytes& sent) {
            if (sent == nak && !answered) {
                answered = true;
                for (const Bytes& a : after_nak)
                    scripted::queue_input(a);
            } else if (answers && sent.size() > 1) {
                scripted::queue_input(ack); // a result block
            } else if (answers && sent == eot) {
                scripted::queue_input(eot);
            }
        });
        EpspLoop lp{};
        lp.state = state;
        Repeats repeats; // folding as in the server's run
        trace_settings.repeats = &repeats;
        ::testing::internal::CaptureStdout();
        repeat_begin();
        (void)run_passes(&lp, drives.disks, passes);
        repeat_end();
        trace_settings.repeats = nullptr;
        return ::testing::internal::GetCapturedStdout();
    }
    Drives drives{1};
};

TEST_P(DyrexProblems, OneLineEachUnderVerboseAndNothingWithout) {
    const Problem& p = GetParam();
    EXPECT_EQ(play(p.arrivals, p.after_nak, true, ST_START, 400, p.answers), p.out);
    EXPECT_EQ(play(p.arrivals, p.after_nak, false, ST_START, 400, p.answers), "");
}

const std::vector<Bytes> whole_read = {eot, sel1, read_head, read_data, eot};

std::vector<Bytes> operator+(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DyrexProblems,
    ::testing::Values(
        Problem{"BadHeaderChecksum",
                {eot, sel1, header(FNC_READ, 2, 1), read_head, read_data, eot, ack, ack, eot},
                {},
                "Bad checksum 0x34 (not 0x33) in the header of a request for FDD1; NAK sent.\n" +
                    good_read},
        // The same problem again in the same wait is not reported again.
        Problem{"BadHeaderChecksumTwiceReportedOnce",
                {eot, sel1, header(FNC_READ, 2, 1), header(FNC_READ, 2, 1), read_head, read_data,
                 eot, ack, ack, eot},
                {},
                "Bad checksum 0x34 (not 0x33) in the header of a request for FDD1; NAK sent.\n" +
                    good_read},
        Problem{"BadDataChecksum",
                {eot, sel1, read_head, data_block({1, 0, 1}, 1), read_data, eot, ack, ack, eot},
                {},
                "Bad checksum 0xfa (not 0xf9) in the data block of a READ for FDD1; NAK "
                "sent.\n" +
                    good_read},
        Problem{"ShortHeader",
                {eot, sel1, Bytes(read_head.begin(), read_head.begin() + 5), quiet},
                {read_head, read_data, eot},
                "Got EPSP message 0x01 length 5, not 0x01 length 7.\n"
                "Bad block in place of the header of a request for FDD1; line drained, NAK "
                "sent.\n" +
                    good_read,
                true},
        Problem{"GarbledDataBlock",
                {eot, sel1, read_head, Bytes{0x41, 0x42, 0x43}},
                {read_data, eot},
                "Got EPSP message 0x41 length 3, not 0x02 length 6.\n"
                "Bad block in place of the data block of a READ for FDD1; line drained, NAK "
                "sent.\n" +
                    good_read,
                true},
        Problem{"GarbageForTheSelection",
                {eot, Bytes{0x41, 0x42}},
                {},
                "Got EPSP message 0x41 length 2, not 0x31 length 4.\n"
                "Bad block in place of the selection; line drained, NAK sent.\n"},
        Problem{"NakForTheResultHeader",
                whole_read + std::vector<Bytes>{nak, ack, ack, eot},
                {},
                good_read + "NAK received for the result header of a READ of drive D: (FDD1); it "
                            "is sent again.\n"},
        Problem{"NakForTheResultData",
                whole_read + std::vector<Bytes>{ack, nak, ack, eot},
                {},
                good_read + "NAK received for the result data block of a READ of drive D: "
                            "(FDD1); it is sent again.\n"},
        Problem{"EnqForTheResultAck",
                whole_read + std::vector<Bytes>{Bytes{ENQ}},
                {ack, ack, eot},
                good_read + "Got EPSP message ENQ out of sequence.\n"
                            "Bad block in place of the acknowledgement of the result header of a "
                            "READ of drive D: (FDD1); line drained, NAK sent.\n"}),
    [](const ::testing::TestParamInfo<Problem>& row) { return std::string(row.param.name); });

using DyrexProblemsAlone = DyrexProblems;

// Silence where the data block is awaited: each empty wait's line folded,
// one line for the NAK after ten tries and one for the reset after twenty.
TEST_F(DyrexProblemsAlone, SilenceFoldsItsLinesThenNakThenReset) {
    EXPECT_EQ(play({eot, sel1, read_head}, {}, true),
              "Got no EPSP message.\n(the last line repeated 9 times)\n"
              "No good data block of a READ for FDD1 after 10 tries; NAK sent.\n"
              "Got no EPSP message.\n(the last line repeated 8 times)\n"
              "Link reset: no good data block of a READ for FDD1 after 20 tries; waiting for a "
              "new request.\n");
}

// A PX-8 whose lost byte left it filling the line while the server is idle:
// a thousand stray bytes, one line and its count.
TEST_F(DyrexProblemsAlone, StrayBytesWhileIdlePrintOneLineAndACount) {
    const std::vector<Bytes> stray(1000, Bytes{0x00});
    EXPECT_EQ(play(stray, {}, true, ST_EOT, 2000),
              "Got EPSP message 0x00 length 1, not 0x04 length 1.\n"
              "(the last line repeated 999 times)\n");
}

TEST_F(DyrexProblemsAlone, ResetsSayWhy) {
    scripted::reset();
    // The ACK of the selection not taken by the line.
    opt_v = 1;
    const std::string failed_send = [&] {
        scripted::queue_input(eot);
        scripted::queue_input(sel1);
        scripted::queue_write_result(0);
        EpspLoop lp{};
        ::testing::internal::CaptureStdout();
        (void)run_passes(&lp, drives.disks, 6);
        return ::testing::internal::GetCapturedStdout();
    }();
    EXPECT_EQ(failed_send, "Link reset: the line did not take all of the acknowledgement of the "
                           "selection of a request for FDD1; waiting for a new request.\n");
    EXPECT_EQ(play({}, {}, true, 55, 2), "Link reset from the unknown protocol state 55.\n");
}

} // namespace
