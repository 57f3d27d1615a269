// The protocol loop on the scripted line: the road of a request, the
// recovery rules, the retry limits, keys, the stop flag and the spinner.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "capture.h"
#include "fixture.h"
#include "session.h"

using namespace dyrex_test;
using scripted::Bytes;

namespace {

// Steps the protocol loop by hand against a scripted serial line and checks what it does. A test
// queues what the PX-8 would send, or installs a responder that reacts to the server's writes, and
// then lets run(), run_passes() or epsp_loop() drive the state machine. The evidence is the list
// of states the passes began in, the blocks recorded by scripted::writes(), and the captured
// trace. The options, link buffers and exchange data are globals outside the fixture, so they are
// put back to their defaults before and after each test.
class DyrexLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        scripted::reset();
        options = Options{};
        trace_settings = TraceSettings{};
        test_link = LinkBuffers{};
        test_whole_disk = WholeDisk{};
        test_exchange = Exchange{};
        // The debug settings come after the resets above, so that none of those can undo them.
        // Tests that need the spinner or a key that ends the loop set opt_x back to 0 themselves.
        opt_x = 1; // no spinner; state and block traces on standard error
        dbglvl = DBG_BLOCKS;
    }
    void TearDown() override {
        options = Options{};
        trace_settings = TraceSettings{};
        test_link = LinkBuffers{};
        test_whole_disk = WholeDisk{};
        test_exchange = Exchange{};
        scripted::reset();
    }
    // Each element stays an arrival of its own. An empty one is passed on as it is; turning
    // empties into silences is done by the fault test for its `arrivals`, so `quiet` belongs there
    // and not in `after_nak`, which comes through here.
    static void queue(const std::vector<Bytes>& arrivals) {
        for (const Bytes& a : arrivals)
            scripted::queue_input(a);
    }
    // Runs the loop from state 0 and returns the states it passed through,
    // capturing the trace.
    std::vector<Pass> run(int max = 400) {
        // lp is not reset here, so a test that sets lp.state first starts from that state. `max`
        // bounds the passes, which keeps a machine that never settles from hanging the test.
        dyrex_test::CaptureStderr();
        std::vector<Pass> seen = run_passes(&lp, drives.disks, max);
        trace = dyrex_test::GetCapturedStderr();
        return seen;
    }

    // Just one drive is served. The row that selects FDD2 and expects no answer depends on this,
    // and the COPY tests make a pair of their own.
    Drives drives{1};
    EpspLoop lp{};
    std::string trace;
};

const Bytes ack{ACK}, nak{NAK}, eot{EOT};

// A READ of drive 1, track 0, sector 1 (record 1).
const Bytes read_head = header(FNC_READ, 2);
// The length given in a header is the number of data bytes less one: 2 for the three bytes here, 0
// for COPY's single byte, and 131 for a WRITE's 4 + 128 = 132 bytes.
const Bytes read_data = data_block({1, 0, 1});

// The last byte is left at zero as the place for the checksum, which callers put in with epsp_crc
// over the first six bytes. The 0x80 is again a length less one: 128 record bytes and the result
// code make 129.
Bytes read_result_header() {
    return {SOH, 0x01, PX8, FDD1, FNC_READ, 0x80, 0x00};
}

// The result code follows the record, so the whole block is 132 bytes: STX, 128 of record, the
// code, ETX and the checksum.
Bytes read_result_data(const Bytes& record) {
    return data_block(record + Bytes{ERR_OK});
}

// One number for the state in which each pass begins. Up to 5 the request comes in: selection (2),
// header (3), data block (4) and closing EOT (5), with the ACKs sent on the way. State 6 carries
// it out; 7, 8 and 9 send the result header, the data and EOT, and 71, 81 and 91 await their
// answers. The return to state 1 is not in the list, so tests check it through lp.state.
const std::vector<int> read_road = {0, 1, 2, 21, 22, 3, 31, 4, 41, 5, 6, 7, 71, 8, 81, 9, 91};

TEST_F(DyrexLoop, ReadTakesTheWholeRoadAndReturnsTheRecord) {
    queue({eot, selection(FDD1), read_head, read_data, eot, ack, ack, eot});
    EXPECT_EQ(states_of(run()), read_road);
    EXPECT_EQ(lp.state, ST_EOT);
    EXPECT_EQ(lp.retries, 0);

    Bytes head = read_result_header();
    head[6] = epsp_crc(head.data(), 6);
    const std::vector<Bytes> expected = {
        ack, ack, ack, head, read_result_data(drives.image(0).record(1)), eot};
    EXPECT_EQ(scripted::writes(), expected);
    EXPECT_NE(trace.find("Dest: passed.\n"), std::string::npos);
    EXPECT_NE(trace.find("Actn: 77 READ succeeded.\n"), std::string::npos);
    // The comma matters: without it the search would also match states 10, 11 and 12.
    EXPECT_EQ(trace.find("State is 1,"), std::string::npos) << "the idle state is not traced";
}

TEST_F(DyrexLoop, WriteStoresTheRecordAndAnswersOk) {
    Bytes sector(SECSIZE, 0x5A);
    Bytes payload = Bytes{1, 0, 2, 0} + sector; // drive 1, track 0, sector 2, write type 0
    queue({eot, selection(FDD1), header(FNC_WRITE, 131), data_block(payload), eot, ack, ack, eot});
    run();
    EXPECT_EQ(drives.image(0).record(2), sector);
    // Six writes: ACKs for the selection, the header and the data block at 0 to 2, the result
    // header at 3, the result data at 4 and EOT at 5. The assertion stops the test before index 4
    // could be read out of range.
    ASSERT_EQ(scripted::writes().size(), 6u);
    EXPECT_EQ(scripted::writes()[4], data_block({ERR_OK}));
}

// Recovery rows of the state table: each case plays one fault and lists the
// road and the blocks the server sends. An empty arrival is a read that
// brings nothing. `after_nak` is what the PX-8 sends once the server has
// answered NAK; with `answers` it acknowledges the result blocks and answers
// the server's EOT as they come, as the PX-8 does.
struct Fault {
    // Becomes part of the test's name, so it must be unique among the rows and hold letters and
    // digits only, as GoogleTest demands.
    const char* name;
    std::vector<Bytes> arrivals;
    std::vector<int> road;
    std::vector<Bytes> sent; // with "H" and "D" standing for the result blocks
    // Queued at the first NAK and not earlier, because bytes already waiting on the line could be
    // drained along with the faulty ones.
    std::vector<Bytes> after_nak = {};
    bool answers = false;
};

// Placeholders, since the rows are built before any fixture exists and the real result data
// depends on the image of the running test. They are replaced in `sent` alone: the 0x44 that one
// row has arriving equals 'D' but goes out on the line as that byte.
const Bytes H{'H'}, D{'D'}, quiet{};

class DyrexLoopFaults : public DyrexLoop, public ::testing::WithParamInterface<Fault> {};

TEST_P(DyrexLoopFaults, RecoverAsTheStateTableSays) {
    const Fault& f = GetParam();
    for (const Bytes& a : f.arrivals)
        a.empty() ? scripted::queue_silence() : scripted::queue_input(a);
    Bytes head = read_result_header();
    head[6] = epsp_crc(head.data(), 6);
    Bytes data = read_result_data(drives.image(0).record(1));
    bool nak_answered = false;
    // Called with each block the server sends. A second NAK gets no answer here, so a server that
    // sends one too many shows up as a wrong road or a wrong list of writes instead of being
    // helped along.
    scripted::set_responder([&](const Bytes& sent) {
        if (sent == nak && !nak_answered) {
            nak_answered = true;
            queue(f.after_nak);
        } else if (f.answers && (sent == head || sent == data)) {
            scripted::queue_input(ack);
        } else if (f.answers && sent == eot) {
            scripted::queue_input(eot);
        }
    });
    EXPECT_EQ(states_of(run()), f.road);
    std::vector<Bytes> expected;
    // Swaps the placeholders for this test's real blocks; ACK, NAK and EOT stand for themselves.
    for (const Bytes& b : f.sent)
        expected.push_back(b == H ? head : b == D ? data : b);
    EXPECT_EQ(scripted::writes(), expected);
}

const Bytes sel1 = selection(FDD1);
// Longer than the longest request block used here, a WRITE's data block of 135 bytes (STX, 132 of
// data, ETX, checksum), so the burst cannot pass for one block. Its row still expects one NAK for
// the whole of it.
const Bytes junk(300, 0x41);
// The fault-free road cut in two after state 5, so that a row spells out only the half its fault
// disturbs. Joined, the halves equal read_road.
const std::vector<int> read_request_road = {0, 1, 2, 21, 22, 3, 31, 4, 41, 5};
const std::vector<int> read_result_road = {6, 7, 71, 8, 81, 9, 91};

// Takes `a` by value and extends that copy, so the shared road constants stay as they are.
// Ordinary lookup finds this operator only below this point, and from here on it hides a + from an
// outer namespace; the sums of Bytes in the code above therefore have to stay above it.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// In a road, 10 is the pass that sends NAK and 11 the drain before it. A whole block with a bad
// checksum goes straight to 10, as in 3, 10, 3, while a short or foreign arrival goes through 11
// first, as in 3, 11, 10, 3. The last argument of header() and data_block() is added to the
// checksum to spoil it. After a NAK the loop returns to the wait it was in: the ENQ row goes back
// to 71, not 7, so the result header is sent just once.
INSTANTIATE_TEST_SUITE_P(
    DyrexRows, DyrexLoopFaults,
    ::testing::Values(
        Fault{"BadHeaderChecksum",
              {eot, selection(FDD1), header(FNC_READ, 2, 1), read_head, read_data, eot, ack, ack,
               eot},
              {0, 1, 2, 21, 22, 3, 10, 3, 31, 4, 41, 5, 6, 7, 71, 8, 81, 9, 91},
              {ack, nak, ack, ack, H, D, eot}},
        Fault{"BadDataChecksum",
              {eot, selection(FDD1), read_head, data_block({1, 0, 1}, 1), read_data, eot, ack, ack,
               eot},
              {0, 1, 2, 21, 22, 3, 31, 4, 10, 4, 41, 5, 6, 7, 71, 8, 81, 9, 91},
              {ack, ack, nak, ack, H, D, eot}},
        Fault{"NakAfterResultHeader",
              {eot, selection(FDD1), read_head, read_data, eot, nak, ack, ack, eot},
              {0, 1, 2, 21, 22, 3, 31, 4, 41, 5, 6, 7, 71, 7, 71, 8, 81, 9, 91},
              {ack, ack, ack, H, H, D, eot}},
        Fault{"NakAfterResultData",
              {eot, selection(FDD1), read_head, read_data, eot, ack, nak, ack, eot},
              {0, 1, 2, 21, 22, 3, 31, 4, 41, 5, 6, 7, 71, 8, 81, 8, 81, 9, 91},
              {ack, ack, ack, H, D, D, eot}},
        Fault{"UnservedUnitGetsNoAnswer", {eot, selection(FDD2)}, {0, 1, 2, 21, 0}, {}},
        Fault{"OtherDeviceGetsNoAnswer", {eot, selection(0x23)}, {0, 1, 2, 21, 0}, {}},
        // A header that stops arriving ends at the gap and is answered NAK;
        // the PX-8 sends it again whole.
        Fault{"ShortHeaderThenItsResend",
              {eot, sel1, Bytes(read_head.begin(), read_head.begin() + 5), quiet},
              std::vector<int>{0, 1, 2, 21, 22, 3, 11, 10, 3, 31, 4, 41, 5} + read_result_road,
              {ack, nak, ack, ack, H, D, eot},
              {read_head, read_data, eot},
              true},
        Fault{"ShortDataBlockThenItsResend",
              {eot, sel1, read_head, Bytes(read_data.begin(), read_data.begin() + 4), quiet},
              std::vector<int>{0, 1, 2, 21, 22, 3, 31, 4, 11, 10, 4, 41, 5} + read_result_road,
              {ack, ack, nak, ack, H, D, eot},
              {read_data, eot},
              true},
        Fault{"LongGarbledBurstThenACleanRequest",
              {eot, sel1, junk},
              std::vector<int>{0, 1, 2, 21, 22, 3, 11, 10, 3, 31, 4, 41, 5} + read_result_road,
              {ack, nak, ack, ack, H, D, eot},
              {read_head, read_data, eot},
              true},
        // EOT where a block or an ACK is awaited: the PX-8 has begun a new
        // request.
        Fault{"EotForTheHeader",
              {eot, sel1, eot, sel1, read_head, read_data, eot},
              std::vector<int>{0, 1, 2, 21, 22, 3, 2, 21, 22, 3, 31, 4, 41, 5} + read_result_road,
              {ack, ack, ack, ack, H, D, eot},
              {},
              true},
        Fault{"EotForTheDataBlock",
              {eot, sel1, read_head, eot, sel1, read_head, read_data, eot},
              std::vector<int>{0, 1, 2, 21, 22, 3, 31, 4, 2, 21, 22, 3, 31, 4, 41, 5} +
                  read_result_road,
              {ack, ack, ack, ack, ack, H, D, eot},
              {},
              true},
        Fault{"EotForTheResultAck",
              {eot, sel1, read_head, read_data, eot, eot, sel1, read_head, read_data, eot, ack, ack,
               eot},
              std::vector<int>{0, 1,  2, 21, 22, 3, 31, 4, 41, 5, 6,
                               7, 71, 2, 21, 22, 3, 31, 4, 41, 5} +
                  read_result_road,
              {ack, ack, ack, H, ack, ack, ack, H, D, eot}},
        Fault{"EotForTheSelectionWaitsOn",
              {eot, eot, sel1, read_head, read_data, eot},
              std::vector<int>{0, 1, 2, 2, 21, 22, 3, 31, 4, 41, 5} + read_result_road,
              {ack, ack, ack, H, D, eot},
              {},
              true},
        // A selection where something else is awaited: a new request whose
        // EOT was lost, or whose selection ACK was.
        Fault{"SelectionWithoutItsEot",
              {sel1, read_head, read_data, eot},
              std::vector<int>{0, 1, 21, 22, 3, 31, 4, 41, 5} + read_result_road,
              {ack, ack, ack, H, D, eot},
              {},
              true},
        Fault{"SelectionAgainForTheHeader",
              {eot, sel1, sel1, read_head, read_data, eot},
              std::vector<int>{0, 1, 2, 21, 22, 3, 21, 22, 3, 31, 4, 41, 5} + read_result_road,
              {ack, ack, ack, ack, H, D, eot},
              {},
              true},
        Fault{"SelectionAfterTheResultForALostEot",
              {eot, sel1, read_head, read_data, eot, ack, ack, sel1, read_head, read_data, eot, ack,
               ack, eot},
              read_request_road + std::vector<int>{6, 7,  71, 8, 81, 9,  91, 21, 22, 3, 31,
                                                   4, 41, 5,  6, 7,  71, 8,  81, 9,  91},
              {ack, ack, ack, H, D, eot, ack, ack, ack, H, D, eot}},
        // The PX-8's block again: the ACK for it was lost.
        Fault{"HeaderAgainForTheDataBlock",
              {eot, sel1, read_head, read_head, read_data, eot},
              std::vector<int>{0, 1, 2, 21, 22, 3, 31, 4, 31, 4, 41, 5} + read_result_road,
              {ack, ack, ack, ack, H, D, eot},
              {},
              true},
        Fault{"DataBlockAgainForTheClosingEot",
              {eot, sel1, read_head, read_data, read_data, eot},
              std::vector<int>{0, 1, 2, 21, 22, 3, 31, 4, 41, 5, 41, 5} + read_result_road,
              {ack, ack, ack, ack, H, D, eot},
              {},
              true},
        // The closing EOT lost or garbled: the request is carried out.
        Fault{"ClosingEotLost",
              {eot, sel1, read_head, read_data, quiet, quiet, quiet, quiet},
              read_request_road + read_result_road,
              {ack, ack, ack, H, D, eot},
              {},
              true},
        Fault{"ClosingEotGarbled",
              {eot, sel1, read_head, read_data, Bytes{0x44}},
              read_request_road + read_result_road,
              {ack, ack, ack, H, D, eot},
              {},
              true},
        // A result block or EOT without an answer goes out once more; when
        // that is not answered either, the answer is taken as lost.
        Fault{"ResultHeaderUnanswered",
              {eot, sel1, read_head, read_data, eot, quiet, ack, ack, eot},
              read_request_road + std::vector<int>{6, 7, 71, 7, 71, 8, 81, 9, 91},
              {ack, ack, ack, H, H, D, eot}},
        Fault{"ResultHeaderUnansweredTwice",
              {eot, sel1, read_head, read_data, eot, quiet, quiet, ack, eot},
              read_request_road + std::vector<int>{6, 7, 71, 7, 71, 8, 81, 9, 91},
              {ack, ack, ack, H, H, D, eot}},
        Fault{"ResultDataUnanswered",
              {eot, sel1, read_head, read_data, eot, ack, quiet, ack, eot},
              read_request_road + std::vector<int>{6, 7, 71, 8, 81, 8, 81, 9, 91},
              {ack, ack, ack, H, D, D, eot}},
        Fault{"ResultEotUnansweredTwice",
              {eot, sel1, read_head, read_data, eot, ack, ack, quiet, quiet},
              read_request_road + std::vector<int>{6, 7, 71, 8, 81, 9, 91, 9, 91},
              {ack, ack, ack, H, D, eot, eot}},
        Fault{"EnqForTheResultAck",
              {eot, sel1, read_head, read_data, eot, Bytes{ENQ}},
              read_request_road + std::vector<int>{6, 7, 71, 11, 10, 71, 8, 81, 9, 91},
              {ack, ack, ack, H, nak, D, eot},
              {ack, ack, eot}}),
    [](const ::testing::TestParamInfo<Fault>& row) { return std::string(row.param.name); });

TEST_F(DyrexLoop, BadHeaderChecksumIsTracedAndTheWaitGoesOnAtCountOne) {
    queue({eot, selection(FDD1), header(FNC_READ, 2, 1)});
    std::vector<Pass> seen = run(8);
    // Passes 0 to 5 begin in states 0, 1, 2, 21, 22 and 3. The bad header is read in pass 5, so
    // pass 6 is the NAK and pass 7 the renewed wait, now with one retry counted.
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[6].state, ST_NAK);
    EXPECT_EQ(seen[7].state, ST_HEAD);
    EXPECT_EQ(seen[7].retries, 1);
    const UCHAR good = read_head[6];
    char line[80];
    // The checksum received comes first, then the one expected. The cast keeps the sum in a byte:
    // good + 1 is an int, and for 0xFF it would print as 100 instead of 00.
    std::snprintf(line, sizeof line, "CRC %02x/%02x\n", static_cast<UCHAR>(good + 1), good);
    EXPECT_NE(trace.find(line), std::string::npos) << trace;
}

TEST_F(DyrexLoop, TenEmptyWaitsSendOneNakAndTwentyReset) {
    queue({eot, selection(FDD1), read_head});
    std::vector<Pass> seen = run(60);
    // Passes 0..5 reach state 4; ten empty waits there, then the NAK.
    std::vector<Pass> in_data;
    // ST_NAK is let through as well, so a NAK that took a pass of its own would show up in the
    // list. The NAK goes out within the pass that begins in state 4 at count 10, which is why
    // counts 0 to 20 give exactly 21 entries.
    for (const Pass& p : seen)
        if (p.state == ST_DATA || p.state == ST_NAK)
            in_data.push_back(p);
    ASSERT_EQ(in_data.size(), 21u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(in_data[i].retries, i);
    EXPECT_EQ(in_data[10].state, ST_DATA) << "the pass at count 10 begins in state 4";
    EXPECT_EQ(in_data[11].state, ST_DATA);
    EXPECT_EQ(in_data[11].retries, 11) << "after the NAK the wait goes on at 11";
    EXPECT_EQ(in_data[20].retries, 20);

    // At 20 the machine resets and is idle again.
    EXPECT_EQ(seen.back().state, ST_START);
    EXPECT_EQ(lp.state, ST_EOT);
    EXPECT_EQ(lp.retries, 0);
    // The two ACKs answer the selection and the header; the data block never comes.
    const std::vector<Bytes> expected = {ack, ack, nak};
    EXPECT_EQ(scripted::writes(), expected) << "one NAK; the reset puts nothing on the line";
    // First and last match being the same means the line occurs at most once. Two failed searches
    // would be equal too, so the next check is needed to show that it occurs at all.
    EXPECT_EQ(trace.find("Max retry/2 reached.\n"), trace.rfind("Max retry/2 reached.\n"));
    EXPECT_NE(trace.find("Max retry/2 reached.\n"), std::string::npos);
    EXPECT_NE(trace.find("State is 4, retry 20.\nSend: NAK\n"), std::string::npos)
        << "the reset shows the last byte sent";
}

TEST_F(DyrexLoop, GarbageInPlaceOfAHeaderDrainsNaksAndWaitsAgain) {
    queue({eot, selection(FDD1), Bytes{0x41, 0x42, 0x43}});
    // The PX-8 repeats the request once the server has answered with NAK.
    scripted::set_responder([](const Bytes& sent) {
        // The whole request is queued in answer to the NAK because state 11 drains the line first;
        // blocks queued beforehand could be lost with the garbage.
        if (sent == Bytes{NAK})
            for (const Bytes& a : {read_head, read_data, eot, ack, ack, eot})
                scripted::queue_input(a);
    });
    EXPECT_EQ(states_of(run()), (std::vector<int>{0, 1,  2, 21, 22, 3,  11, 10, 3, 31,
                                                  4, 41, 5, 6,  7,  71, 8,  81, 9, 91}));
}

TEST_F(DyrexLoop, GarbageInPlaceOfASelectionGoesBackToWaitForEot) {
    queue({eot, Bytes{0x41, 0x42}});
    // Unlike a bad header or data block, which is awaited again in the same state, a bad selection
    // sends the loop back to state 1 after the NAK: the PX-8 has to begin again with EOT.
    EXPECT_EQ(states_of(run()), (std::vector<int>{0, 1, 2, 11, 10}));
    EXPECT_EQ(lp.state, ST_EOT);
    EXPECT_EQ(scripted::writes(), std::vector<Bytes>{nak});
}

TEST_F(DyrexLoop, UnknownFunctionFailsButIsStillAnswered) {
    queue({eot, selection(FDD1), header(0x7B, 0), data_block({1}), eot, ack, ack, eot});
    // The road is that of a successful READ: the failure shows only in the trace and in the
    // answer. The result data block is then 4 bytes long, STX, the result code, ETX and the
    // checksum, with no record in it.
    EXPECT_EQ(states_of(run()), read_road);
    EXPECT_NE(trace.find("Actn: 7b INVALID failed.\n"), std::string::npos);
    ASSERT_EQ(scripted::writes().size(), 6u);
    EXPECT_EQ(scripted::writes()[3].size(), 7u);
    EXPECT_EQ(scripted::writes()[4].size(), 4u);
}

TEST_F(DyrexLoop, SuccessfulCopySendsNoClosingResult) {
    // COPY needs a second drive. run() is tied to the fixture's single one, so run_passes is
    // called directly with this pair and the trace captured by hand.
    Drives two(2);
    std::vector<Bytes> px8 = {eot, selection(FDD1), header(FNC_COPY, 0), data_block({1}), eot};
    for (int track = 0; track < TRACKS; ++track) {
        // Each track message after the first is preceded by an EOT from the PX-8. For track 0 the
        // EOT that closes the request, already queued above, takes that part.
        if (track != 0)
            px8.push_back(eot);
        for (const Bytes& b : {ack, ack, eot})
            px8.push_back(b);
    }
    queue(px8);
    dyrex_test::CaptureStderr();
    std::vector<Pass> seen = run_passes(&lp, two.disks);
    trace = dyrex_test::GetCapturedStderr();
    // The whole copy happens within the one pass of state 6. States 7 to 91 never follow, since
    // the track messages have already told the PX-8 how far the copy got.
    EXPECT_EQ(states_of(seen), (std::vector<int>{0, 1, 2, 21, 22, 3, 31, 4, 41, 5, 6}));
    EXPECT_EQ(lp.state, ST_EOT);
    EXPECT_NE(trace.find("Actn: 7a COPY succeeded.\n"), std::string::npos);
    // Three ACKs, then header, data and EOT per track, and nothing more.
    ASSERT_EQ(scripted::writes().size(), 3u + 3u * TRACKS);
    EXPECT_EQ(scripted::writes().back(), eot);
    EXPECT_EQ(two.image(1).record(DISK_RECORDS), two.image(0).record(DISK_RECORDS));
}

TEST_F(DyrexLoop, CopyThatThePx8GivesUpEndsAtItsNewRequest) {
    Drives two(2);
    std::vector<Bytes> px8 = {eot, selection(FDD1), header(FNC_COPY, 0), data_block({1}), eot};
    for (int track = 0; track < 2; ++track) {
        if (track != 0)
            px8.push_back(eot);
        for (const Bytes& b : {ack, ack, eot})
            px8.push_back(b);
    }
    // Track 2's header: the PX-8 has failed the COPY and begins a READ.
    for (const Bytes& b : {eot, eot, selection(FDD1), read_head, read_data, eot, ack, ack, eot})
        px8.push_back(b);
    queue(px8);
    dyrex_test::CaptureStderr();
    std::vector<Pass> seen = run_passes(&lp, two.disks);
    trace = dyrex_test::GetCapturedStderr();
    EXPECT_EQ(states_of(seen), (std::vector<int>{0, 1, 2, 21, 22, 3, 31, 4, 41, 5, 6} +
                                std::vector<int>{2, 21, 22, 3, 31, 4, 41, 5} + read_result_road));
    EXPECT_NE(trace.find("Actn: 7a COPY failed.\n"), std::string::npos);
    // Three ACKs, two whole track messages and track 2's header; then the READ.
    ASSERT_EQ(scripted::writes().size(), 3u + 3u * 2 + 1 + 6);
    EXPECT_EQ(scripted::writes().back(), eot);
    // Writes 0 to 2 are ACKs, 3 to 8 two track messages, 9 the header of track 2, 10 to 12 the
    // READ's ACKs and 13 its result header, which puts the record at 14.
    EXPECT_EQ(scripted::writes()[14].size(), 132u) << "the record READ asked for";
}

TEST_F(DyrexLoop, OutOfTableStateTracesWithoutNewlineAndResets) {
    // 55 is 0x37, the number the trace shows, and no state of the machine. State 12 is the reset,
    // which leads back to 0.
    lp.state = 55;
    std::vector<Pass> seen = run(4);
    EXPECT_EQ(states_of(seen), (std::vector<int>{55, 12, 0}));
    EXPECT_NE(trace.find("Got into unknown protocol state 0x37State is 12"), std::string::npos)
        << trace;
}

// A send that the line does not take whole resets at once.
struct FailedSend {
    const char* name;
    int short_write; // index of the write that fails
    std::vector<int> road;
};

class DyrexLoopFailedSend : public DyrexLoop, public ::testing::WithParamInterface<FailedSend> {};

TEST_P(DyrexLoopFailedSend, ResetsAtOnce) {
    const FailedSend& f = GetParam();
    queue({eot, selection(FDD1), read_head, read_data, eot, ack});
    for (int i = 0; i < f.short_write; ++i)
        scripted::queue_write_result(1 << 20); // taken whole
    // The writes count from 0: selection ACK, header ACK, data ACK, result header, result data.
    // With short_write at 3, three writes succeed and the result header is the one that fails.
    scripted::queue_write_result(0);
    // The run is cut at the length of the road because arrivals may still be queued after the
    // reset, and further passes would read them and lengthen the list.
    EXPECT_EQ(states_of(run(static_cast<int>(f.road.size()))), f.road);
}

INSTANTIATE_TEST_SUITE_P(
    DyrexRows, DyrexLoopFailedSend,
    ::testing::Values(
        FailedSend{"SelectionAck", 0, {0, 1, 2, 21, 22, 12, 0}},
        FailedSend{"ResultHeader", 3, {0, 1, 2, 21, 22, 3, 31, 4, 41, 5, 6, 7, 12, 0}},
        FailedSend{"ResultData", 4, {0, 1, 2, 21, 22, 3, 31, 4, 41, 5, 6, 7, 71, 8, 12, 0}}),
    [](const ::testing::TestParamInfo<FailedSend>& row) { return std::string(row.param.name); });

TEST_F(DyrexLoop, ResultHeaderResendIsAnsweredForEveryNak) {
    std::vector<Bytes> px8 = {eot, selection(FDD1), read_head, read_data, eot};
    for (int i = 0; i < 25; ++i)
        px8.push_back(nak);
    queue(px8);
    // Eleven passes lead from state 0 through state 6; after that each header costs two, sending
    // in 7 and waiting in 71. That makes 11 + 52 = 63 passes.
    std::vector<Pass> seen = run(11 + 2 * 26); // up to the wait after the 26th header
    int headers = 0;
    // Length alone identifies a header here: the other writes are single-byte ACKs, and without an
    // ACK from the PX-8 the result data is never sent.
    for (const Bytes& w : scripted::writes())
        headers += w.size() == 7;
    EXPECT_EQ(headers, 26) << "each NAK brings the header again; the count never grows";
    for (const Pass& p : seen)
        EXPECT_LT(p.retries, 2);
}

// Keys and the stop flag.

TEST_F(DyrexLoop, WithoutDebugAnyKeyEndsTheLoop) {
    opt_x = 0;
    scripted::queue_key('4');
    // epsp_pass returns 0 to end the loop and 1 to go on. With debug on, the same key would send a
    // block instead.
    EXPECT_EQ(epsp_pass(&lp, test_link, test_whole_disk, test_exchange, drives.disks), 0);
    EXPECT_TRUE(scripted::writes().empty());
}

TEST_F(DyrexLoop, DebugKeySendsItsBlockAndAnOtherKeyEnds) {
    dbglvl = DBG_DETAIL;
    scripted::queue_key('4');
    dyrex_test::CaptureStderr();
    EXPECT_EQ(epsp_pass(&lp, test_link, test_whole_disk, test_exchange, drives.disks), 1);
    trace = dyrex_test::GetCapturedStderr();
    ASSERT_FALSE(scripted::writes().empty());
    EXPECT_EQ(scripted::writes()[0], eot);
    EXPECT_NE(trace.find("Send: 0x04 \n"), std::string::npos) << trace;
    // 'q' stands for no canned block, so usermsg returns -1 and the pass ends the loop.
    scripted::queue_key('q');
    EXPECT_EQ(epsp_pass(&lp, test_link, test_whole_disk, test_exchange, drives.disks), 0);
}

TEST_F(DyrexLoop, StopFlagEndsTheLoopLikeAKey) {
    for (int debug : {0, 1}) {
        opt_x = debug;
        scripted::set_stop(true);
        EXPECT_EQ(epsp_pass(&lp, test_link, test_whole_disk, test_exchange, drives.disks), 0);
    }
}

TEST_F(DyrexLoop, LoopRunsUntilAKeyArrives) {
    opt_x = 0;
    int idle_reads = 0;
    // The key is the only thing in this script that ends epsp_loop. Holding it back until the 50th
    // idle read shows that the loop keeps running on a silent line.
    scripted::set_idle_hook([&] {
        if (++idle_reads == 50)
            scripted::queue_key(' ');
    });
    dyrex_test::CaptureStdout(); // the spinner
    Session session;
    session.disks = drives.disks;
    EXPECT_EQ(epsp_loop(&session), 1);
    dyrex_test::GetCapturedStdout();
    EXPECT_EQ(scripted::pending_keys(), 0u);
}

TEST_F(DyrexLoop, IdleServerTurnsTheSpinnerAndNeverCounts) {
    opt_x = 0;
    lp.state = ST_EOT;
    dyrex_test::CaptureStdout();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(epsp_pass(&lp, test_link, test_whole_disk, test_exchange, drives.disks), 1);
        EXPECT_EQ(lp.state, ST_EOT);
        EXPECT_EQ(lp.retries, 0);
    }
    // Four characters, each followed by a backspace so that the next overwrites it; the fifth pass
    // starts again with the first. Waiting in state 1 adds no retries, unlike the wait for a data
    // block, so an idle server never reaches the reset.
    EXPECT_EQ(dyrex_test::GetCapturedStdout(), "|\b/\b-\b\\\b|\b");
}

// A log file or the journal gets lines only: no spinner characters and no
// backspaces, however long the server waits.
TEST_F(DyrexLoop, SpinnerStaysStillWhenStandardOutputIsNoTerminal) {
    opt_x = 0;
    scripted::set_output_terminal(false);
    lp.state = ST_EOT;
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(epsp_pass(&lp, test_link, test_whole_disk, test_exchange, drives.disks), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(DyrexLoop, StateLineIsTracedWheneverTheTraceIsOn) {
    dbglvl = 1;
    queue({eot, selection(FDD1), read_head, read_data, eot, ack, ack, eot});
    run();
    EXPECT_NE(trace.find("State is 22, retry 0.\n"), std::string::npos);
    EXPECT_EQ(trace.find("Recv:"), std::string::npos) << "blocks are traced from level 6";
}

TEST_F(DyrexLoop, KeysWithTheTraceOffTraceNoStateLine) {
    // -x 5 --debug=-2147483648: the keys stay on, the trace is off.
    for (int level : {0, INT_MIN}) {
        dbglvl = level;
        // A pass moves lp on, so the second level needs a fresh start to go through the same pass
        // as the first.
        lp = EpspLoop{};
        dyrex_test::CaptureStderr();
        EXPECT_EQ(epsp_pass(&lp, test_link, test_whole_disk, test_exchange, drives.disks), 1);
        EXPECT_EQ(dyrex_test::GetCapturedStderr(), "") << level;
    }
}

// Debug keys: the canned blocks.
struct Key {
    // The key's character less '0', as usermsg expects it, not the character itself: '4' is 4, 'E'
    // is 21 and 'q' is 65.
    int value;
    Bytes sent; // empty: no block, the loop ends
};

class DyrexUsermsg : public DyrexLoop, public ::testing::WithParamInterface<Key> {};

TEST_P(DyrexUsermsg, SendsTheCannedBlock) {
    const Key& k = GetParam();
    EXPECT_EQ(usermsg(test_link, k.value), k.sent.empty() ? -1 : 1);
    if (k.sent.empty())
        EXPECT_TRUE(scripted::writes().empty());
    else
        EXPECT_EQ(scripted::writes(), std::vector<Bytes>{k.sent});
}

// The two canned blocks with a checksum have bytes that add up to zero modulo 256: 0x02 + 0x00 +
// 0x03 + 0xFB = 0x100, and the seven bytes of key 1 also make 0x100.
INSTANTIATE_TEST_SUITE_P(DyrexKeys, DyrexUsermsg,
                         ::testing::Values(Key{1, {0x01, 0x01, 0x22, 0x31, 0x79, 0x00, 0x32}},
                                           Key{2, {0x02, 0x00, 0x03, 0xFB}}, Key{3, {ETX}},
                                           Key{4, {EOT}}, Key{5, {ENQ}}, Key{6, {ACK}},
                                           Key{'E' - '0', {NAK}}, Key{0, {}}, Key{7, {}},
                                           Key{9, {}}, Key{'q' - '0', {}}, Key{-0x30, {}}));

TEST_F(DyrexLoop, FailedDebugKeyWriteEndsTheProgram) {
    // The statement runs in a child process, so neither the exit nor the failing write queued
    // inside it touches this process's script. The pattern is matched against the child's standard
    // error.
    EXPECT_EXIT(
        {
            scripted::queue_write_result(0);
            usermsg(test_link, 4);
        },
        ::testing::ExitedWithCode(8), "^Cannot write to serial port.\n$");
}

// A command posted while a request is under way (here at the server's first
// ACK) runs only once the exchange has ended, between it and the next one:
// after the READ's closing EOT, after the COPY's last track message.
TEST_F(DyrexLoop, ACommandPostedDuringAnExchangeRunsOnlyAfterIt) {
    std::vector<Bytes> copy = {eot, selection(FDD1), header(FNC_COPY, 0), data_block({1}), eot};
    for (int track = 0; track < TRACKS; ++track) {
        if (track != 0)
            copy.push_back(eot);
        for (const Bytes& b : {ack, ack, eot})
            copy.push_back(b);
    }
    const struct {
        const char* what;
        std::vector<Bytes> px8;
        // Six for the READ: three ACKs, header, data and EOT. For the COPY three ACKs and three
        // writes a track, 123 with 40 tracks.
        std::size_t writes; // what the server has sent once the exchange is over
    } cases[] = {
        {"READ", {eot, selection(FDD1), read_head, read_data, eot, ack, ack, eot}, 6},
        {"COPY", copy, 3 + 3 * TRACKS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scripted::reset();
        Drives two(2);
        Session session;
        session.disks = two.disks;
        queue(c.px8);
        std::vector<std::size_t> ran; // the writes made when each command ran
        std::uint64_t exchanges = 0;
        // The write being answered is already counted, so a size of 1 means the ACK of the
        // selection. Returning at other sizes makes sure the command is posted just once.
        scripted::set_responder([&](const Bytes&) {
            if (scripted::writes().size() != 1)
                return;
            Command report;
            report.done = [&](const CommandOutcome&, const SessionStatus& status) {
                // Notes how far the exchange had come when the command ran: a command let in too
                // early would record a smaller number than c.writes. Setting the stop flag here
                // ends epsp_loop once its work is done.
                ran.push_back(scripted::writes().size());
                exchanges = status.exchanges;
                scripted::set_stop(true);
            };
            session.commands.post(std::move(report));
        });
        // A way out in case the command is never run: after 100 idle reads the loop is stopped,
        // and the test fails on the size of `ran` instead of hanging.
        int idle_reads = 0;
        scripted::set_idle_hook([&] {
            if (++idle_reads == 100)
                scripted::set_stop(true); // the command never ran
        });
        dyrex_test::CaptureStderr();
        EXPECT_EQ(epsp_loop(&session), 1);
        trace = dyrex_test::GetCapturedStderr();
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_EQ(ran[0], c.writes);
        // A COPY counts as one exchange, however many track messages it sends.
        EXPECT_EQ(exchanges, 1u);
        EXPECT_EQ(session.commands.status().commands, 1u) << "the status is published";
        EXPECT_EQ(session.commands.status().drives[1].kind, DRIVE_FLAT);
    }
}

} // namespace
