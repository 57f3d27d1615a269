// Block checksum, sector CRC and the names of codes and units.
#include <cstring>

#include "server_fixture.h"

namespace {

// Checks the server's two check values against fixed results and its lookup tables against their
// rules. epsp_crc guards the blocks on the line and is a plain negated byte sum, while crc_buff is
// a true CRC over a sector, tied to the table crccctab. The name lookups must give a printable
// string for any id in the rows, listed or not.
struct ChecksumCase {
    const char* what;
    Bytes bytes;
    UCHAR sum;
};

TEST(ServerChecksum, BlockChecksumMakesTheBytesAddUpToZero) {
    const ChecksumCase cases[] = {
        {"empty range", {}, 0x00},
        {"ERR_OK result block", {0x02, 0x00, 0x03}, 0xFB},
        {"WRITEHST reply header", {0x01, 0x01, 0x22, 0x31, 0x79, 0x00}, 0x32},
        {"READ request data", {0x02, 0x01, 0x00, 0x01, 0x03}, 0xF9},
        {"sum already zero", {0x80, 0x80}, 0x00},
        {"wraps past 255", {0xFF, 0xFF, 0xFF}, 0x03},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(epsp_crc(c.bytes.data(), int(c.bytes.size())), c.sum) << c.what;
    }
}

// The usual XMODEM result for these digits is 0x31C3; crc_buff gives it with high and low byte
// swapped, 0xC331. An empty range leaves the start value 0.
TEST(ServerChecksum, SectorCrcIsXmodemWithItsBytesExchanged) {
    const std::uint8_t digits[] = "123456789";
    EXPECT_EQ(crc_buff(digits, 9), 0xC331);
    Bytes formatted(128, 0xE5);
    EXPECT_EQ(crc_buff(formatted.data(), 128), 0x1915);
    EXPECT_EQ(crc_buff(digits, 0), 0x0000);
}

TEST(ServerChecksum, CrcTableHoldsTheRemainderOfEachByte) {
    EXPECT_EQ(crccctab[0], 0x0000);
    EXPECT_EQ(crccctab[1], 0x1021);
    EXPECT_EQ(crccctab[2], 0x2042);
    EXPECT_EQ(crccctab[3], 0x3063);
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        // Recomputes the entry bit by bit with polynomial 0x1021. Entry 1 starts as 0x0100, is
        // 0x8000 after seven shifts, and the eighth shifts that bit out and leaves 0x1021. The
        // mask is needed because unsigned is wider than 16 bits.
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
        }
        ASSERT_EQ(crccctab[i], crc) << "entry " << i;
    }
}

// Ids are compared as whole ints: cut down to a byte, -1 would be found as UNKNOWN (0xFF) and
// 0x100 as ERR_OK (0x00). UNKNOWN is a list entry of its own; INVALID is the answer for ids not in
// the list.
TEST(ServerChecksum, CodeNames) {
    const struct {
        int id;
        const char* name;
    } cases[] = {
        {0x0D, "RESET"},    {0x0E, "CHANGE"},    {0x77, "READ"},       {0x78, "WRITE"},
        {0x79, "WRITEHST"}, {0x7A, "COPY"},      {0x7C, "FORMAT"},     {0x00, "ERR_OK"},
        {0xFA, "ERR_READ"}, {0xFB, "ERR_WRITE"}, {0xFC, "ERR_SELECT"}, {0xFD, "ERR_WRITEP"},
        {0xFF, "UNKNOWN"},  {0x7B, "INVALID"},   {-1, "INVALID"},      {0x100, "INVALID"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(epsp_name(c.id), c.name) << std::hex << c.id;
    }
    EXPECT_EQ(EPSPLIST_SIZE, 13);
    EXPECT_STREQ(epsplist[0].name, "RESET");
    EXPECT_STREQ(epsplist[12].name, "UNKNOWN");
}

TEST(ServerChecksum, UnitNames) {
    const struct {
        int id;
        const char* name;
    } cases[] = {
        {0x31, "FDD1"}, {0x32, "FDD2"},  {0x22, "PINE"}, {0x23, "MAPLE"},
        {0, "UNKNOWN"}, {-1, "BAD_SYS"}, {5, "INVALID"}, {0x33, "INVALID"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(unitname(c.id), c.name) << c.id;
    }
}

} // namespace
