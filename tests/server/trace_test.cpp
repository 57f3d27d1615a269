// The trace log: every trace type's line, the cut of long text, the level
// gate and the copy in the log file.
#include <cstring>
#include <functional>

#include "capture.h"
#include "server_fixture.h"

namespace {

using dyrex_test::CaptureStderr;
using dyrex_test::GetCapturedStderr;

class ServerTrace : public ServerTest {};

// Runs one writerr call at dbglvl 6, level 6, and returns what it wrote.
std::string trace_line(int type, const Bytes& data) {
    // The level is set here and left set. It equals the level passed below, which is enough to let
    // the line through.
    dbglvl = 6;
    CaptureStderr();
    // The message bytes and the link buffers go in separately. Header and selection lines are
    // drawn from inmsg or outmsg, so a case may pass no bytes at all and still expect a full line.
    writerr(6, type, data.data(), unsigned(data.size()), &test_link);
    return GetCapturedStderr();
}

// Copies all seven header bytes, the correct checksum included, with the PX-8 (0x22) as source. A
// case that wants a bad checksum must spoil it after this call.
void set_inmsg_head(int fnc, int siz) {
    Bytes h = header_block(0x31, 0x22, fnc, siz);
    std::memcpy(&inmsg.head, h.data(), h.size());
}

// The same header with destination and source swapped, since outmsg travels to the PX-8.
void set_outmsg_head(int fnc, int siz) {
    Bytes h = header_block(0x22, 0x31, fnc, siz);
    std::memcpy(&outmsg.head, h.data(), h.size());
}

// One row of the table: setup prepares the message the trace looks up, data is what writerr is
// handed, and line is the whole expected output, newline included.
struct TraceCase {
    const char* what;
    std::function<void()> setup; // fills inmsg / outmsg
    int type;
    Bytes data;
    std::string line;
};

TEST_F(ServerTrace, RendersEachTraceType) {
    // A data block holds siz + 1 data bytes, so these 132 go with the size 131 set in the case
    // below. The expected line shows just the first eight after STX.
    Bytes write_block = data_block(Bytes(132, 0x11));
    write_block[1] = 0x01; // drive
    write_block[2] = 0x02; // track
    write_block[3] = 0x03; // sector
    Bytes read_result = data_block(Bytes(129, 0xE5));

    // The function code and size in the header decide how a short block is laid out: a single data
    // byte reads as DRV for function 0x0E but as RC for 0x0D.
    const TraceCase cases[] = {
        {"received READ request",
         [] {
             // Size 2 means three data bytes. The block is placed in inmsg.data as well as passed
             // to writerr. Its checksum: 02+01+00+01+03 = 07, whose two's complement is F9.
             set_inmsg_head(0x77, 2);
             Bytes d = data_block({0x01, 0x00, 0x01});
             std::memcpy(&inmsg.data, d.data(), d.size());
         },
         7, Bytes{0x02, 0x01, 0x00, 0x01, 0x03, 0xF9},
         "Recv: TYP 02 DRV 01 TRK 00 SEC 01 ETX 03 CRC f9/f9\n"},
        {"received WRITE request", [] { set_inmsg_head(0x78, 131); }, 7, write_block,
         "Recv: TYP 0x02\nData: 0x01 0x02 0x03 0x11 0x11 0x11 0x11 0x11 \n"},
        {"sent READ result", [] { set_outmsg_head(0x77, 128); }, 8, read_result,
         "Send: TYP 0x02\nData: 0xe5 0xe5 0xe5 0xe5 0xe5 0xe5 0xe5 0xe5 \n"},
        {"sent EOT", nullptr, 2, Bytes{0x04}, "Send: EOT\n"},
        {"received ACK", nullptr, 1, Bytes{0x06}, "Recv: ACK\n"},
        {"received WAK", nullptr, 1, Bytes{0x3B}, "Recv: WAK\n"},
        {"received 0x41", nullptr, 1, Bytes{0x41}, "Recv: 0x41\n"},
        {"sent NAK", nullptr, 2, Bytes{0x15}, "Send: NAK\n"},
        {"sent DLE", nullptr, 2, Bytes{0x10}, "Send: DLE\n"},
        {"received ETX", nullptr, 1, Bytes{0x03}, "Recv: ETX\n"},
        {"received ENQ", nullptr, 1, Bytes{0x05}, "Recv: ENQ\n"},
        {"received SOH is not named", nullptr, 1, Bytes{0x01}, "Recv: 0x01\n"},
        {"received selection",
         [] {
             // The passed byte 0xAA does not appear in the expected line, which shows that the
             // text comes from init and not from the data.
             inmsg.init = {0x31, 0x31, 0x22, 0x05};
         },
         3, Bytes{0xAA}, "Recv: TYP 31 DST 31 SRC 22 ENQ 05\n"},
        {"sent selection",
         [] {
             outmsg.init = {0x31, 0x22, 0x31, 0x05};
         },
         4, Bytes{0xAA}, "Send: TYP 31 DST 22 SRC 31 ENQ 05\n"},
        {"received header, good checksum", [] { set_inmsg_head(0x77, 2); }, 5, Bytes{},
         "Recv: TYP 01 FMT 01 DID 31 SID 22 FNC 77 SIZ 02 CRC 32/32\n"},
        {"received header, bad checksum",
         [] {
             set_inmsg_head(0x77, 2);
             // Replaces the correct 0x32 after the header is built. The line gives the stored
             // checksum first and the computed one second, hence 99/32.
             inmsg.head.crc = 0x99;
         },
         5, Bytes{}, "Recv: TYP 01 FMT 01 DID 31 SID 22 FNC 77 SIZ 02 CRC 99/32\n"},
        {"sent header", [] { set_outmsg_head(0x79, 0); }, 6, Bytes{},
         "Send: TYP 01 FMT 01 DID 22 SID 31 FNC 79 SIZ 00 CRC 32\n"},
        {"received RESET data", [] { set_inmsg_head(0x0D, 0); }, 7, Bytes{0x02, 0x01, 0x03, 0xFA},
         "Recv: TYP 02 RC 01 ETX 03 CRC fa\n"},
        {"sent WRITE result", [] { set_outmsg_head(0x78, 0); }, 8, Bytes{0x02, 0x00, 0x03, 0xFB},
         "Send: TYP 02 RC 00 ETX 03 CRC fb\n"},
        {"received CHANGE data, computed checksum",
         [] {
             set_inmsg_head(0x0E, 0);
             Bytes d = data_block({0x01});
             std::memcpy(&inmsg.data, d.data(), d.size());
         },
         7, Bytes{0x02, 0x01, 0x03, 0xFA}, "Recv: TYP 02 DRV 01 ETX 03 CRC fa/fa\n"},
        {"sent WRITEHST result", [] { set_outmsg_head(0x79, 0); }, 8, Bytes{0x02, 0xFB, 0x03, 0x00},
         "Send: TYP 02 RC fb ETX 03 CRC 00\n"},
        {"received FORMAT data",
         [] {
             set_inmsg_head(0x7C, 0);
             Bytes d = data_block({0x02});
             std::memcpy(&inmsg.data, d.data(), d.size());
         },
         7, Bytes{0x02, 0x02, 0x03, 0xF9}, "Recv: TYP 02 DRV 02 ETX 03 CRC f9/f9\n"},
        {"sent COPY track message", [] { set_outmsg_head(0x7A, 2); }, 8,
         Bytes{0x02, 0x00, 0x27, 0xFB, 0x03, 0xD9},
         "Send: TYP 02 HI_TRK 00 LO_TRK 27 RC fb ETX 03 CRC d9\n"},
        {"sent short READ block shows C as 0", [] { set_outmsg_head(0x77, 2); }, 8,
         Bytes{0x02, 0x01, 0x00, 0x01, 0x03, 0xF9},
         "Send: TYP 02 DRV 01 TRK 00 SEC 01 ETX 03 CRC f9/00\n"},
        {"short block of an unknown function", [] { set_inmsg_head(0x7B, 0); }, 7,
         Bytes{0x02, 0x00, 0x03, 0xFB}, "Recv: \n"},
        {"one-byte block as data", [] { set_outmsg_head(0x77, 0x80); }, 8, Bytes{0x04},
         "Send: 0x04 \n"},
        {"short block not starting with STX", nullptr, 7, Bytes{0x15, 0x15, 0x15},
         "Recv: 0x15 0x15 0x15 \n"},
        {"unknown type", nullptr, 9, Bytes{0x04}, "Cannot log data type 9.\n"},
        {"unknown type in hex", nullptr, 0x1F, Bytes{0x04}, "Cannot log data type 1f.\n"},
    };
    for (const auto& c : cases) {
        // Both messages are zeroed before each case, so a header from the previous row cannot
        // choose the layout of this one. Rows without a setup run on these zeros.
        std::memset(&inmsg, 0, sizeof inmsg);
        std::memset(&outmsg, 0, sizeof outmsg);
        // A nullptr setup makes an empty std::function, and calling that would throw.
        if (c.setup) {
            c.setup();
        }
        EXPECT_EQ(trace_line(c.type, c.data), c.line) << c.what;
    }
}

TEST_F(ServerTrace, TextIsCutToEightyCharacters) {
    // Type 0 is plain text: the expected output has no Recv or Send prefix, and no newline is
    // added after the cut.
    std::string hundred(100, 'x');
    std::string line = trace_line(0, Bytes(hundred.begin(), hundred.end()));
    EXPECT_EQ(line, std::string(80, 'x'));

    // sizeof counts the terminating NUL, so 15 bytes are passed and 14 characters are expected:
    // the NUL must not reach the output.
    const char dest[] = "Dest: passed.\n";
    EXPECT_EQ(trace_line(0, Bytes(dest, dest + sizeof dest)), "Dest: passed.\n");
    EXPECT_EQ(trace_line(0, Bytes{}), "");
}

TEST_F(ServerTrace, LevelGatesTheTrace) {
    // A level no higher than dbglvl is not sufficient: with dbglvl 0 and level -1, or -3 and -5,
    // nothing may be written.
    const struct {
        int dbglvl;
        int level;
        bool written;
    } cases[] = {
        {0, 0, false}, {0, 1, false}, {0, -1, false}, {-3, -5, false}, {1, 1, true},
        {6, 6, true},  {6, 7, false}, {9, 6, true},   {12, 9, true},   {2, 1, true},
    };
    const std::uint8_t eot[] = {0x04};
    for (const auto& c : cases) {
        // Set directly because trace_line would force the value to 6.
        dbglvl = c.dbglvl;
        CaptureStderr();
        writerr(c.level, 2, eot, 1);
        std::string out = GetCapturedStderr();
        EXPECT_EQ(out, c.written ? "Send: EOT\n" : "")
            << "dbglvl " << c.dbglvl << " level " << c.level;
    }
}

TEST_F(ServerTrace, LogFileGetsEachLineFromLevelThreeAndIsFlushed) {
    // Declared first so that its directory is removed after the stream has been closed at the end
    // of the test.
    TempFile log;
    fp_log = std::fopen(log.path().c_str(), "w");
    ASSERT_NE(fp_log, nullptr);
    const std::uint8_t ack[] = {0x06};

    dbglvl = 2;
    CaptureStderr();
    writerr(1, 1, ack, 1);
    EXPECT_EQ(GetCapturedStderr(), "Recv: ACK\n");
    // A size of 0 could also mean text still waiting in the stream's buffer. The exact comparison
    // at the end settles it, as a stray line would show up there as a second ACK.
    EXPECT_EQ(log.size(), 0) << "below level 3 nothing goes to the log";

    dbglvl = 3;
    CaptureStderr();
    writerr(3, 1, ack, 1);
    writerr(4, 1, ack, 1); // above the level: neither stream
    // A level 1 message reaches the log here, though the level 1 message above did not: what
    // counts is dbglvl being 3, not the level of the message.
    writerr(1, 9, ack, 1);
    EXPECT_EQ(GetCapturedStderr(), "Recv: ACK\nCannot log data type 9.\n");
    // Read while the stream is still open: each line was flushed (a text
    // file, its lines ended by CR LF on Windows).
    Bytes in_log = log.contents();
    std::string text(in_log.begin(), in_log.end());
    std::erase(text, '\r');
    EXPECT_EQ(text, "Recv: ACK\nCannot log data type 9.\n");
    std::fclose(fp_log);
    // Cleared so that nothing later writes to the closed stream through the global.
    fp_log = nullptr;
}

TEST_F(ServerTrace, VishexGroupsSixteenToALine) {
    Bytes twenty;
    // Despite the vector's name it gets 25 bytes, 0xA0 to 0xB8, five more than vishex may show.
    for (int i = 0; i < 25; ++i) {
        twenty.push_back(std::uint8_t(0xA0 + i));
    }
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        char group[8];
        // Each group takes five characters plus the NUL. The newline after the sixteenth byte
        // replaces its space, so 20 bytes give exactly 20 * 5 = 100 characters.
        std::snprintf(group, sizeof group, "0x%02x%c", 0xA0 + i, i == 15 ? '\n' : ' ');
        expected += group;
    }
    // One buffer serves all four calls, from longest to shortest, so a result that was not ended
    // properly would show remains of the one before.
    HexText text;
    EXPECT_EQ(vishex(twenty.data(), 25, text), expected) << "at most 20 bytes";
    EXPECT_EQ(std::strlen(vishex(twenty.data(), 20, text)), 100u);
    EXPECT_STREQ(vishex(twenty.data(), 1, text), "0xa0 ");
    EXPECT_STREQ(vishex(twenty.data(), 0, text), "");
}

} // namespace
