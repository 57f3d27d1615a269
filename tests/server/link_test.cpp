// The link layer: what epsp_recv makes of each arrival pattern, its reads
// and pauses, and what epsp_send puts on the line.
#include <climits>
#include <cstring>

#include "capture.h"
#include "link.h"
#include "port.h"
#include "server_fixture.h"

namespace {

using dyrex_test::CaptureStderr;
using dyrex_test::CaptureStdout;
using dyrex_test::GetCapturedStderr;
using dyrex_test::GetCapturedStdout;

// Each test starts from the state that ServerTest::SetUp restores: an empty script, default
// options and trace settings, and cleared link buffers. A test that loops over cases gets this
// only once, so its loop must call scripted::reset() itself.
class ServerLink : public ServerTest {};

// One piece of a receive's script: bytes that arrive, or an empty read.
struct Piece {
    // Not looked at when silence is set; the loop in ReceiveOutcomes then queues one empty read
    // instead.
    Bytes bytes;
    bool silence = false;
};
Piece silent() {
    return {{}, true};
}

// One receive: the script that plays, the type and length awaited, and what must come back. The
// result is a block's type byte, 0 when nothing came, or -1 when what came does not fit.
struct RecvCase {
    const char* what;
    std::vector<Piece> script;
    int type;
    int length;
    int result;
    std::string message;                // under -v
    std::vector<std::int32_t> requests; // lengths each read asked for; empty: not checked
};

TEST_F(ServerLink, ReceiveOutcomes) {
    // Seven bytes that start with 0x01. The cases below cut it after three bytes, so the request
    // lists can be followed by hand: the read for 1 byte takes the first, the read for 6 gets only
    // the 2 left in that piece, and the next read asks for the missing 4.
    const Bytes header = header_block(0x31, 0x22, 0x77, 2);
    const RecvCase cases[] = {
        // The first byte alone, then the rest of the block.
        {"complete header", {{header}}, 1, 7, 1, "", {1, 6}},
        {"complete selection", {{{0x31, 0x31, 0x22, 0x05}}}, 0x31, 4, 0x31, "", {1, 3}},
        {"complete data block", {{data_block({1, 0, 1})}}, 2, 6, 2, "", {1, 5}},
        {"EOT", {{{0x04}}}, 4, 1, 4, "", {1}},
        {"NAK where ACK was expected", {{{0x15}}}, 6, 1, 0x15, "", {}},
        {"NAK where EOT was expected",
         {{{0x15}}},
         4,
         1,
         -1,
         "Got EPSP message 0x15 length 1, not 0x04 length 1.\n",
         {}},
        {"ENQ where ACK was expected",
         {{{0x05}}},
         6,
         1,
         5,
         "Got EPSP message ENQ out of sequence.\n",
         {}},
        {"ENQ first of a short header",
         {{{0x05, 0x01}}},
         1,
         7,
         5,
         "Got EPSP message ENQ out of sequence.\n",
         {}},
        {"short header",
         {{{0x01, 0x01, 0x31, 0x22, 0x77}}},
         1,
         7,
         -1,
         "Got EPSP message 0x01 length 5, not 0x01 length 7.\n",
         {}},
        {"header of the wrong kind",
         {{{0x02, 0x01, 0x31, 0x22, 0x77, 0x02, 0x00}}},
         1,
         7,
         -1,
         "Got EPSP message 0x02 length 7, not 0x01 length 7.\n",
         {}},
        {"header in two pieces",
         {{Bytes(header.begin(), header.begin() + 3)}, {Bytes(header.begin() + 3, header.end())}},
         1,
         7,
         1,
         "",
         {1, 6, 4}},
        // A gap ends the block: the rest, when it comes, is not joined to it.
        {"header that stops arriving after three bytes",
         {{Bytes(header.begin(), header.begin() + 3)},
          silent(),
          {Bytes(header.begin() + 3, header.end())}},
         1,
         7,
         -1,
         "Got EPSP message 0x01 length 3, not 0x01 length 7.\n",
         {1, 6, 4}},
        {"more than asked for stays on the line", {{{0x04, 0x04}}}, 4, 1, 4, "", {1}},
        {"silence", {}, 4, 1, 0, "Got no EPSP message.\n", {}},
    };
    for (const auto& c : cases) {
        scripted::reset();
        // The last branch below compares all of inmsg with zeros, so a block copied by an earlier
        // case would make a later one fail.
        std::memset(&inmsg, 0, sizeof inmsg);
        for (const Piece& p : c.script) {
            if (p.silence) {
                scripted::queue_silence();
            } else {
                scripted::queue_input(p.bytes);
            }
        }
        // The mismatch messages in the table are expected only under -v; QuietWithoutVerbose
        // covers the same outcomes with the option off.
        opt_v = 1;
        CaptureStdout();
        int result = epsp_recv(test_link, c.type, c.length);
        std::string out = GetCapturedStdout();
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(out, c.message) << c.what;
        if (!c.requests.empty()) {
            EXPECT_EQ(scripted::read_requests(), c.requests) << c.what;
        }
        // Only a complete block of the expected multi-byte kind is copied.
        EPSPMSG empty{};
        if (result == 1) {
            EXPECT_EQ(std::memcmp(&inmsg.head, header.data(), 7), 0) << c.what;
            // The filler keeps the zero from the memset above: the copy brings in the seven header
            // bytes and nothing for this field.
            EXPECT_EQ(inmsg.head.filler, 0) << c.what;
        } else if (result == 0x31) {
            EXPECT_EQ(inmsg.init.dst, 0x31) << c.what;
        } else if (result == 2) {
            // dat starts after the STX, so dat[0] to dat[2] are the data, dat[3] is ETX and dat[4]
            // the checksum. The checksum brings the sum of the block to a multiple of 256: 2 + 1 +
            // 0 + 1 + 3 = 7, and 0x100 - 7 = 0xF9.
            EXPECT_EQ(inmsg.data.dat[1], 0x00) << c.what;
            EXPECT_EQ(inmsg.data.dat[4], 0xF9) << c.what;
        } else {
            // One-byte blocks, blocks that do not fit and silence are told by the result alone and
            // leave inmsg untouched.
            EXPECT_EQ(std::memcmp(&inmsg, &empty, sizeof inmsg), 0) << c.what;
        }
    }
}

// Both the silent receive and the one that gets an unexpected byte must stay quiet; a single
// capture spans the two.
TEST_F(ServerLink, QuietWithoutVerbose) {
    CaptureStdout();
    EXPECT_EQ(epsp_recv(test_link, 4, 1), 0);
    scripted::queue_input({0x41});
    EXPECT_EQ(epsp_recv(test_link, 4, 1), -1);
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(ServerLink, SilenceMakesTwentyTwoReadsAndTenPauses) {
    const struct {
        int type;
        int length;
        // The pause grows with the awaited length, 20 ms for each byte: 1 gives 20, 7 gives 140
        // and 640 gives 12800.
        std::uint32_t pause;
    } cases[] = {{4, 1, 20}, {1, 7, 140}, {2, 640, 12800}};
    for (const auto& c : cases) {
        scripted::reset();
        // Two reports are switched on separately: level 9 brings the summary on standard error,
        // opt_v the message on standard output.
        dbglvl = 9;
        opt_v = 1;
        CaptureStderr();
        CaptureStdout();
        EXPECT_EQ(epsp_recv(test_link, c.type, c.length), 0);
        EXPECT_EQ(GetCapturedStdout(), "Got no EPSP message.\n");
        char summary[80];
        std::snprintf(summary, sizeof summary, "Rec'd 0 of %d, retries 20, first byte 0x00.\n",
                      c.length);
        EXPECT_EQ(GetCapturedStderr(), summary);
        EXPECT_EQ(scripted::read_calls(), 22) << c.length;
        EXPECT_EQ(scripted::sleeps(), std::vector<std::uint32_t>(10, c.pause)) << c.length;
        // Every empty read uses up its full 500 ms and the pauses come on top. For length 1 that
        // is 11000 + 200 = 11200 ms, for length 640 it is 11000 + 128000 = 139000 ms.
        EXPECT_EQ(scripted::now_ms(), 22u * 500u + 10u * c.pause);
    }
}

// The first 11 empty reads are followed by no pause, and each one from the 12th to the 21st by
// one. So 20 empty reads give 20 - 11 = 9 pauses and 21 give 10. The summary shows the reads less
// one but stops at 20: with 22 reads it would be 21, yet 20 is printed.
TEST_F(ServerLink, SummaryCountsReadsLessOneAndPausesFollowLateEmptyReads) {
    const struct {
        int silences; // empty reads before the byte
        int reads;
        int pauses;
        int shown;
    } cases[] = {{0, 1, 0, 0}, {10, 11, 0, 10}, {11, 12, 0, 11}, {20, 21, 9, 20}, {21, 22, 10, 20}};
    for (const auto& c : cases) {
        scripted::reset();
        dbglvl = 9;
        scripted::queue_silence(c.silences);
        scripted::queue_input({0x06});
        CaptureStderr();
        EXPECT_EQ(epsp_recv(test_link, 6, 1), 6) << c.silences;
        char summary[80];
        std::snprintf(summary, sizeof summary, "Rec'd 1 of 1, retries %d, first byte 0x06.\n",
                      c.shown);
        EXPECT_EQ(GetCapturedStderr(), summary);
        EXPECT_EQ(scripted::read_calls(), c.reads);
        EXPECT_EQ(int(scripted::sleeps().size()), c.pauses);
    }
    // The byte after read 22 is not taken.
    scripted::reset();
    // With 22 empty reads the receive has used up its last try, so it returns 0 and the byte is
    // still queued for whoever reads next.
    scripted::queue_silence(22);
    scripted::queue_input({0x06});
    EXPECT_EQ(epsp_recv(test_link, 6, 1), 0);
    EXPECT_EQ(scripted::pending_input(), 1u);
}

// A read or write that fails on the line is given back to the caller, with
// nothing on the console (no receive report, no trace), and the line is not
// touched again until the caller has dealt with the failure.
TEST_F(ServerLink, FailedReadOrWriteIsGivenBackToTheCaller) {
    opt_v = 1;
    dbglvl = 9;
    // partial puts two bytes of a seven-byte header before the failure, so that it strikes in the
    // middle of a block. Of the failure itself only the name of the call is compared afterwards,
    // through port_failure().
    struct Case {
        scripted::Failure how;
        bool write, partial;
    };
    for (const Case& c : {Case{{"read", 5, 41}, false, false}, Case{{"poll", 4, 42}, false, true},
                          Case{{"write", 32, 43}, true, false}}) {
        SCOPED_TRACE(c.how.call);
        scripted::reset();
        // A failure stays noted on the link until it is recovered, so each case starts by clearing
        // it.
        link_recover(test_link);
        if (c.partial)
            scripted::queue_input({0x01, 0x01});
        if (c.write)
            scripted::queue_write_failure(c.how);
        else
            scripted::queue_read_failure(c.how);
        dyrex_test::CaptureStdout();
        dyrex_test::CaptureStderr();
        // This call meets the queued failure. The receive, send and drain after it have no failure
        // of their own queued; they are refused because the first one is still noted.
        EXPECT_EQ(c.write ? epsp_send(test_link, ACK, 1) : epsp_recv(test_link, 1, 7), LINK_FAILED);
        EXPECT_EQ(epsp_recv(test_link, EOT, 1), LINK_FAILED);
        EXPECT_EQ(epsp_send(test_link, ACK, 1), LINK_FAILED);
        EXPECT_EQ(epsp_drain(test_link), LINK_FAILED);
        EXPECT_EQ(dyrex_test::GetCapturedStdout(), "");
        EXPECT_EQ(dyrex_test::GetCapturedStderr(), "");
        EXPECT_STREQ(port_failure()->call, c.how.call);
        // Counted before the EOT is queued: if the refused receive touched the line, the count
        // would rise and the EOT would be gone.
        const int reads = scripted::read_calls();
        scripted::queue_input({EOT});
        EXPECT_EQ(epsp_recv(test_link, EOT, 1), LINK_FAILED);
        EXPECT_EQ(scripted::read_calls(), reads) << "the line is read no more";
        link_recover(test_link);
        // The EOT queued above is still there, which shows that the refused call did not take it.
        EXPECT_EQ(epsp_recv(test_link, EOT, 1), EOT)
            << "and again once the caller has dealt with it";
    }
}

TEST_F(ServerLink, GapInsideABlockIsWaitedForBriefly) {
    const Bytes header = header_block(0x31, 0x22, 0x77, 2);
    // Five of seven bytes arrive: the first read takes 1, the second asks for 6 and gets 4, and
    // the third finds the line silent. That makes the three waits checked below and ends the block
    // at five bytes.
    scripted::queue_input(Bytes(header.begin(), header.begin() + 5));
    scripted::queue_silence();
    scripted::queue_input(header); // the PX-8 sends it again, whole
    EXPECT_EQ(epsp_recv(test_link, SOH, 7), -1);
    // Half a second for the first byte, 80 ms for each byte after it.
    EXPECT_EQ(scripted::read_waits(), (std::vector<std::uint32_t>{500, 80, 80}));
    // Only the silent third read costs time on the scripted clock; reads that find bytes return at
    // once.
    EXPECT_EQ(scripted::now_ms(), 80u);
    // The copy that was sent again must be read from its first byte. Had the broken block been
    // filled up with two bytes from it, this receive would start in the middle of a header.
    EXPECT_EQ(epsp_recv(test_link, SOH, 7), SOH);
    EXPECT_EQ(std::memcmp(&inmsg.head, header.data(), 7), 0);
}

// The bytes still queued on the scripted line (taken off it).
std::size_t bytes_left() {
    std::size_t left = 0;
    // Reads through sys_read directly, so that the count does not rest on the receive code under
    // test and inbuff keeps what that code left there.
    UCHAR sink[1024];
    while (scripted::pending_input() > 0)
        left += std::size_t(sys_read(dev_hnd, sink, sizeof sink));
    return left;
}

// What the first byte of a receive can show instead of the awaited block.
struct InPlace {
    const char* what;
    int type;
    int length;
    Bytes arrival;
    int result;
    std::size_t left; // bytes of the arrival that stay on the line
};

TEST_F(ServerLink, ABlockTakenInPlaceOfTheAwaitedOne) {
    // The same value, 0x31, is both the block's type and its second byte; the ENQ at the end
    // completes the selection. The last case of the table has the type but ends in 0x32, and is
    // refused.
    const Bytes sel = {SEL, 0x31, 0x22, ENQ};
    const Bytes header = header_block(0x31, 0x22, 0x78, 3); // announces 4 data bytes
    // Four data bytes with STX, ETX and checksum make 7 bytes. In the case that awaits a one-byte
    // EOT all 7 are taken and only the EOT behind them stays.
    const Bytes data = data_block({1, 2, 3, 4});
    const InPlace cases[] = {
        {"EOT for a selection", SEL, 4, concat(Bytes{EOT}, sel), EOT, 4},
        {"EOT for a header", SOH, 7, concat(Bytes{EOT}, sel), EOT, 4},
        {"EOT for a data block", STX, 135, concat(Bytes{EOT}, sel), EOT, 4},
        {"EOT for an ACK", ACK, 1, concat(Bytes{EOT}, sel), EOT, 4},
        {"a selection for EOT", EOT, 1, concat(sel, header), SEL, 7},
        {"a selection for a header", SOH, 7, concat(sel, header), SEL, 7},
        {"a selection for a data block", STX, 7, sel, SEL, 0},
        {"a selection for an ACK", ACK, 1, sel, SEL, 0},
        {"a header for a data block", STX, 7, concat(header, data), SOH, 7},
        {"the data block for EOT", EOT, 1, concat(data, Bytes{EOT}), STX, 1},
        // Not in place of anything: the awaited length decides.
        {"EOT for EOT", EOT, 1, concat(Bytes{EOT}, sel), EOT, 4},
        {"a header for an ACK", ACK, 1, header, -1, 6},
        {"a data block for a header", SOH, 7, data, -1, 0},
        {"0x31 and three bytes that end in no ENQ", SOH, 7, {SEL, 1, 0, 0x32}, -1, 0},
    };
    for (const InPlace& c : cases) {
        scripted::reset();
        // This header announces the length of the data block that may come in place of another: a
        // size field of 3 stands for 4 data bytes, 7 with the framing. Without it the receive
        // would have no such size to go by.
        std::memcpy(&inmsg.head, header.data(), header.size());
        // Cleared so that the comparisons below can succeed only through a copy made by this
        // receive.
        std::memset(&inmsg.init, 0, sizeof inmsg.init);
        std::memset(&inmsg.data, 0, sizeof inmsg.data);
        scripted::queue_input(c.arrival);
        EXPECT_EQ(epsp_recv(test_link, c.type, c.length), c.result) << c.what;
        EXPECT_EQ(bytes_left(), c.left) << c.what;
        if (c.result == SEL) {
            EXPECT_EQ(std::memcmp(&inmsg.init, sel.data(), 4), 0) << c.what;
        }
        if (c.result == STX) {
            EXPECT_EQ(std::memcmp(&inmsg.data, data.data(), data.size()), 0) << c.what;
        }
    }
}

TEST_F(ServerLink, DrainEndsWhenTheLineIsQuiet) {
    // Two bursts, then quiet: the drain ends after 100 ms without a byte, and
    // the PX-8's next block stays on the line. It prints nothing of its own.
    scripted::queue_input(Bytes(300, 0x41));
    scripted::queue_input(Bytes(20, 0x42));
    // The empty read is what ends the drain. The EOT queued behind it stands for the next block
    // and must not be swallowed with the garbage.
    scripted::queue_silence();
    scripted::queue_input({EOT});
    opt_v = 1;
    CaptureStdout();
    // Garbage that starts with no known type gives -1, whereas the quiet line further down gives
    // 0, so the caller can tell the two apart.
    EXPECT_EQ(epsp_drain(test_link), -1);
    EXPECT_EQ(GetCapturedStdout(), "") << "the drain's caller reports the problem, even under -v";
    EXPECT_EQ(scripted::now_ms(), 100u);
    EXPECT_EQ(scripted::pending_input(), 1u);

    // Nothing at all: one quiet tenth of a second.
    scripted::reset();
    EXPECT_EQ(epsp_drain(test_link), 0);
    EXPECT_EQ(scripted::now_ms(), 100u);
    EXPECT_EQ(scripted::read_calls(), 1);
}

TEST_F(ServerLink, DrainIsBoundedInBytesAndReads) {
    scripted::queue_input(Bytes(700, 0x41));
    EXPECT_EQ(epsp_drain(test_link), -1);
    // pending_input counts queued pieces, not bytes. The drain stops at 640 of the 700 bytes, and
    // the 60 left over are still one piece.
    EXPECT_EQ(scripted::pending_input(), 1u) << "60 bytes stay";
    // A trickle that never falls quiet: 15 reads at most.
    scripted::reset();
    for (int i = 0; i < 40; ++i)
        scripted::queue_input({0x41});
    EXPECT_EQ(epsp_drain(test_link), -1);
    EXPECT_EQ(scripted::read_calls(), 15);
    // One byte was taken by each of the 15 reads, so 40 - 15 = 25 pieces remain.
    EXPECT_EQ(scripted::pending_input(), 25u);
}

TEST_F(ServerLink, DrainOfAFullBufferStartingWithStxStaysInsideInmsg) {
    // 640 bytes are the most a drain takes, far more than a data block can hold: STX, 256 data
    // bytes, ETX and checksum make 259.
    Bytes garbage(640, 0x5A);
    garbage[0] = STX;
    scripted::queue_input(garbage);
    EXPECT_EQ(epsp_drain(test_link), 2);
    EXPECT_EQ(inmsg.data.typ, STX);
    // dat[257] is byte 259 of the block and the last that fits. The copy into inmsg must stop
    // there, while inbuff keeps all 640 bytes.
    EXPECT_EQ(inmsg.data.dat[257], 0x5A);
    EXPECT_EQ(inbuff[639], 0x5A);
}

TEST_F(ServerLink, ShorterWaitForTheFirstByte) {
    dbglvl = 9;
    CaptureStderr();
    // The last argument limits the reads. Four empty reads of 500 ms make 2000 ms, shown as 3
    // retries, and none is followed by a pause because those begin only after the 12th empty read.
    EXPECT_EQ(epsp_recv_within(test_link, EOT, 1, 4), 0);
    EXPECT_EQ(GetCapturedStderr(), "Rec'd 0 of 1, retries 3, first byte 0x00.\n");
    EXPECT_EQ(scripted::read_calls(), 4);
    EXPECT_TRUE(scripted::sleeps().empty());
    EXPECT_EQ(scripted::now_ms(), 2000u);
}

TEST_F(ServerLink, SendsEachKind) {
    // The selection, header and data block are taken from their parts of outmsg, so these are
    // filled first. The one-byte kinds need nothing there.
    outmsg.init = {0x31, 0x22, 0x31, 0x05};
    Bytes h = header_block(0x22, 0x31, 0x79, 0);
    std::memcpy(&outmsg.head, h.data(), 7);
    Bytes d = data_block({0x00});
    std::memcpy(&outmsg.data, d.data(), d.size());
    const struct {
        int type;
        int length;
        Bytes sent;
    } cases[] = {
        {0x31, 4, {0x31, 0x22, 0x31, 0x05}},
        {1, 7, h},
        {2, 4, d},
        {3, 1, {0x03}},
        {4, 1, {0x04}},
        {5, 1, {0x05}},
        {6, 1, {0x06}},
        {0x15, 1, {0x15}},
    };
    for (const auto& c : cases) {
        scripted::reset();
        EXPECT_EQ(epsp_send(test_link, c.type, c.length), 1) << c.type;
        // The whole block must go out in a single write. This is an ASSERT because the next line
        // would otherwise index an empty list.
        ASSERT_EQ(scripted::writes().size(), 1u) << c.type;
        EXPECT_EQ(scripted::writes()[0], c.sent) << c.type;
        EXPECT_EQ(outbuff[0], c.sent[0]) << c.type;
    }
}

TEST_F(ServerLink, RefusedKindsWriteNothing) {
    // The last value, 0x32, is the neighbour of the selection's type 0x31: only the exact type
    // bytes are accepted.
    for (int type : {0x0D, 0x10, 0x3B, 0x00, 0x07, 0x31 + 1}) {
        scripted::reset();
        EXPECT_EQ(epsp_send(test_link, type, 1), -1) << type;
        EXPECT_TRUE(scripted::writes().empty()) << type;
    }
    // A length beyond the block's part of outmsg, or beyond outbuff.
    EXPECT_EQ(epsp_send(test_link, 0x31, 5), -1);
    EXPECT_EQ(epsp_send(test_link, 1, 8), -1);
    EXPECT_EQ(epsp_send(test_link, 2, 260), -1);
    // A length of zero is refused too, even for a kind that may be sent.
    EXPECT_EQ(epsp_send(test_link, 4, 0), -1);
    EXPECT_EQ(epsp_send(test_link, 4, 1025), -1);
    EXPECT_TRUE(scripted::writes().empty());
}

TEST_F(ServerLink, ShortWriteFails) {
    Bytes h = header_block(0x22, 0x31, 0x79, 0);
    std::memcpy(&outmsg.head, h.data(), 7);
    // Six of the seven bytes are reported as written, which counts as a failed send just as zero
    // bytes does.
    scripted::queue_write_result(6);
    EXPECT_EQ(epsp_send(test_link, 1, 7), -1);
    scripted::queue_write_result(0);
    EXPECT_EQ(epsp_send(test_link, 6, 1), -1);
    // No result is queued any more, so the write goes through. A short write returns -1 and is not
    // held against the link, unlike LINK_FAILED, which lasts until link_recover.
    EXPECT_EQ(epsp_send(test_link, 6, 1), 1);
}

TEST_F(ServerLink, DataBlockSentAtLevelNineTracesTwoSectorCrcs) {
    // A READ result: 128 sector bytes of 0xE5, the result code, ETX, checksum.
    Bytes sector_block = data_block([] {
        Bytes b(128, 0xE5);
        b.push_back(0x00);
        return b;
    }());
    std::memcpy(&outmsg.data, sector_block.data(), sector_block.size());
    dbglvl = 9;
    CaptureStderr();
    // 132 bytes are STX, 128 sector bytes, the result code, ETX and checksum. One line is for the
    // block in outmsg, the other for its copy in outbuff; they agree because a full sector lies in
    // both.
    EXPECT_EQ(epsp_send(test_link, 2, 132), 1);
    EXPECT_EQ(GetCapturedStderr(),
              "Send: disk sector has crc 0x1915.\nSend: disk sector has crc 0x1915.\n");

    // A 4-byte block: the lines cover what follows it in each buffer, so
    // they differ when the two buffers hold different bytes after it.
    std::memset(&outmsg.data, 0, sizeof outmsg.data);
    Bytes small = data_block({0x00});
    std::memcpy(&outmsg.data, small.data(), small.size());
    // The send overwrites only the first 4 bytes of outbuff, so the other bytes there stay 0xE5
    // while outmsg holds zeros in the same places.
    std::memset(outbuff, 0xE5, sizeof outbuff);
    CaptureStderr();
    EXPECT_EQ(epsp_send(test_link, 2, 4), 1);
    std::uint8_t before[128] = {};
    std::memcpy(before, outmsg.data.dat, 128);
    std::uint8_t after[128];
    // Rebuilds what outbuff holds after its first byte: the block's remaining 3 bytes, 0x00 0x03
    // 0xFB, and then 125 bytes of 0xE5.
    std::memset(after, 0xE5, sizeof after);
    std::memcpy(after, small.data() + 1, 3);
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "Send: disk sector has crc 0x%04x.\nSend: disk sector has crc 0x%04x.\n",
                  crc_buff(before, 128), crc_buff(after, 128));
    EXPECT_EQ(GetCapturedStderr(), expected);

    // Below level 9, and for other kinds, no CRC line.
    dbglvl = 8;
    // One capture covers both sends, the data block at level 8 and the EOT at level 9; neither may
    // print a line.
    CaptureStderr();
    EXPECT_EQ(epsp_send(test_link, 2, 4), 1);
    dbglvl = 9;
    EXPECT_EQ(epsp_send(test_link, 4, 1), 1);
    EXPECT_EQ(GetCapturedStderr(), "");
}

} // namespace
