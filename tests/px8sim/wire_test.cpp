// px8sim's encoding of EPSP blocks, checked against values worked out by hand.
#include <gtest/gtest.h>

#include "px8.h"
#include "wire.h"

using namespace px8sim;

// Pins the bytes px8sim puts on the wire and those it accepts. Header and data blocks end in a
// checksum that brings their sum to 0 modulo 256. A request is built in two steps:
// px8_request_bytes makes the payload, then wire_request wraps it in a header block and a data
// block. The wire_check functions go the other way and return 1, or -1 with a reason.
TEST(E2ePx8simWire, ChecksumsOfKnownBlocks) {
    const struct {
        Bytes bytes;
        std::uint8_t checksum;
    } cases[] = {
        {{0x02, 0x00, 0x03}, 0xFB},                   // a 4-byte ERR_OK result block
        {{0x01, 0x01, 0x22, 0x31, 0x79, 0x00}, 0x32}, // FDD1's WRITEHST result header
        {{0x02, 0x01, 0x00, 0x01, 0x03}, 0xF9},       // a READ request's data block
        {{}, 0x00},
        {{0x80, 0x80}, 0x00}, // the sum wraps
    };
    for (const auto& c : cases)
        EXPECT_EQ(wire_checksum(c.bytes.data(), c.bytes.size()), c.checksum);
}

TEST(E2ePx8simWire, RequestBlocksOfEachFunction) {
    Request read;
    read.function = FN_READ;
    read.unit = WIRE_FDD2;
    read.drive = 2;
    read.track = 4;
    read.sector = 1;
    // The header's size byte is the payload length less one: the 3 bytes drive, track and sector
    // give 0x02, and the 132 bytes of the write below give 0x83.
    const WireRequest r = wire_request(read.unit, WIRE_PX8, read.function, px8_request_bytes(read));
    EXPECT_EQ(r.header, (Bytes{0x01, 0x00, 0x32, 0x23, 0x77, 0x02, 0x31}));
    EXPECT_EQ(r.data, (Bytes{0x02, 0x02, 0x04, 0x01, 0x03, 0xF4}));
    EXPECT_EQ(wire_selection(0x31, 0x23), (Bytes{0x31, 0x31, 0x23, 0x05}));

    Request write;
    write.function = FN_WRITE;
    write.track = 39;
    write.sector = 64;
    write.write_type = 2;
    write.data.fill(0x41);
    const WireRequest w =
        wire_request(write.unit, WIRE_PX8, write.function, px8_request_bytes(write));
    ASSERT_EQ(w.data.size(), 135u); // STX, 132 data bytes, ETX, checksum
    EXPECT_EQ(w.header[5], 0x83);
    EXPECT_EQ(w.data[4], 2); // the write type
    EXPECT_EQ(w.data[133], WIRE_ETX);
    unsigned sum = 0;
    for (auto b : w.data)
        sum += b;
    EXPECT_EQ(sum % 256, 0u);

    Request copy;
    copy.function = FN_COPY;
    EXPECT_EQ(px8_request_bytes(copy), Bytes{1});
    EXPECT_EQ(px8_result_size(FN_READ), 0x80);
    EXPECT_EQ(px8_result_size(FN_FORMAT), 2);
    EXPECT_EQ(px8_result_size(FN_WRITEHST), 0);
}

TEST(E2ePx8simWire, ReceivedBlocksAreChecked) {
    std::string why;
    EXPECT_EQ(wire_check_header({0x01, 0x01, 0x22, 0x31, 0x79, 0x00, 0x32}, why), 1);
    EXPECT_EQ(wire_check_header({0x01, 0x01, 0x22, 0x31, 0x79, 0x00, 0x33}, why), -1);
    EXPECT_NE(why.find("0x33"), std::string::npos);
    // The checksum 0x31 is right for these bytes, so the refusal can only come from the first
    // byte, 0x02 in place of 0x01.
    EXPECT_EQ(wire_check_header({0x02, 0x01, 0x22, 0x31, 0x79, 0x00, 0x31}, why), -1);
    EXPECT_EQ(wire_check_header({0x01, 0x01, 0x22}, why), -1);

    EXPECT_EQ(wire_check_data({0x02, 0x00, 0x03, 0xFB}, 0, why), 1);
    EXPECT_EQ(wire_check_data({0x02, 0x00, 0x03, 0xFA}, 0, why), -1);
    EXPECT_EQ(wire_check_data({0x02, 0x00, 0x04, 0xFA}, 0, why), -1); // no ETX
    EXPECT_NE(why.find("ETX"), std::string::npos);
    // Size 2 stands for three data bytes, so a block of 6 bytes is due and these 4 are refused
    // although their checksum is right.
    EXPECT_EQ(wire_check_data({0x02, 0x00, 0x03, 0xFB}, 2, why), -1); // wrong length
}

TEST(E2ePx8simWire, ResultCodeNames) {
    EXPECT_EQ(wire_result_code("ok"), RC_OK);
    EXPECT_EQ(wire_result_code("ERR_WRITEP"), RC_WRITEP);
    EXPECT_EQ(wire_result_code("select"), RC_SELECT);
    EXPECT_EQ(wire_result_code("0xfa"), RC_READ);
    EXPECT_EQ(wire_result_code("bogus"), -1);
    EXPECT_STREQ(wire_result_name(0xFB), "ERR_WRITE");
    EXPECT_STREQ(wire_function_name(0x7B), "INVALID");
}
