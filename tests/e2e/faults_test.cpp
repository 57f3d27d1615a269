// Recovery from every fault px8sim can put on the line, with px8sim retrying
// as the PX-8's firmware does (a resend after a NAK or 1.5 s of silence, at
// most 3; then the operation would fail): the faulted request and the ones
// after it get their right answers, none of them fails, and the images hold
// exactly what the acknowledged writes put there.
#include "e2e_fixture.h"

namespace {

class E2eFaults : public E2e, public ::testing::WithParamInterface<const char*> {};
class E2eLineFaults : public E2e, public ::testing::WithParamInterface<const char*> {};
class E2eTrackFaults : public E2e, public ::testing::WithParamInterface<const char*> {};

std::string test_name(const ::testing::TestParamInfo<const char*>& param) {
    std::string name;
    for (const char* c = param.param; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// The points of an exchange, and whether the fault spoils what the server
// sends there.
bool on_the_result(const std::string& fault) {
    for (const char* point : {"@ack-hdr", "@ack-data", "@end", "@res-"})
        if (fault.find(point) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST_P(E2eFaults, RequestsRecover) {
    make_image('d');
    make_image('e');
    const std::string fault = GetParam();
    const Px8simRun run = run_script("write d 7 7 fill=61 fault=" + fault + "\n" +
                                     "read d 7 7 fault=" + fault + "\n" +
                                     "write e 8 8 fill=62\n"
                                     "read e 8 8\n"
                                     "read d 7 7\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("after the fault"), 2) << run.out;
    EXPECT_EQ(run.count("failed"), 0) << run.out;
    EXPECT_EQ(run.count("ERR_OK, the record expected"), 3) << run.out;
    put_record('d', 7, 7, 0x61);
    put_record('e', 8, 8, 0x62);
    expect_images();
}

INSTANTIATE_TEST_SUITE_P(E2eEveryKindAtEveryPoint, E2eFaults,
                         ::testing::Values("sum@hdr", "sum@data", "nak@ack-hdr", "nak@ack-data",
                                           "garbage@eot", "garbage@sel", "garbage@hdr",
                                           "garbage:20@data", "garbage@close", "garbage@ack-hdr",
                                           "garbage@ack-data", "garbage@end", "drop@eot",
                                           "drop@sel", "drop:0@hdr", "drop@hdr", "drop@data",
                                           "drop@close", "drop@ack-hdr", "drop@ack-data",
                                           "drop@end", "silence:700@sel", "silence:700@data",
                                           "silence:700@close"),
                         test_name);

// A byte inserted that keeps the checksum right, at every position of the
// header and at the edges and the middle of the data blocks (6 bytes for the
// READ, 135 for the WRITE): the server takes no shifted block, and the
// PX-8's resends get both requests through.
INSTANTIATE_TEST_SUITE_P(E2eKeepTheSumAtEveryPosition, E2eFaults,
                         ::testing::Values("keep:0@hdr", "keep:1@hdr", "keep:2@hdr", "keep:3@hdr",
                                           "keep:4@hdr", "keep:5@hdr", "keep:6@hdr", "keep:7@hdr",
                                           "keep:0@data", "keep:1@data", "keep:2@data",
                                           "keep:4@data", "keep:5@data", "keep:6@data",
                                           "keep:67@data", "keep:131@data", "keep:133@data",
                                           "keep:134@data", "keep:135@data"),
                         test_name);

// One fault in one request, in either direction: a WRITE where the fault
// strikes the request (its data block is the long one), a READ where it
// strikes the result. The request survives it, and so do those after it.
TEST_P(E2eLineFaults, TheFaultedRequestAndTheNextGoThrough) {
    make_image('d');
    make_image('e');
    const std::string fault = GetParam();
    const bool result = on_the_result(fault);
    const std::string faulted =
        (result ? "read d 7 7 fault=" : "write d 7 7 fill=61 fault=") + fault + "\n";
    const Px8simRun run = run_script(faulted + "read d 7 7\nwrite e 8 8 fill=62\nread e 8 8\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("after the fault"), 1) << run.out;
    EXPECT_EQ(run.count("failed"), 0) << run.out;
    EXPECT_EQ(run.count("ERR_OK, the record expected"), result ? 3 : 2) << run.out;
    if (!result)
        put_record('d', 7, 7, 0x61);
    put_record('e', 8, 8, 0x62);
    expect_images();
}

INSTANTIATE_TEST_SUITE_P(
    E2eBothDirections, E2eLineFaults,
    ::testing::Values(
        // What the PX-8 sends: a byte lost, one more, one garbled, a burst of
        // junk, the whole block lost, a pause (a one-byte block has only lose).
        "extra@eot", "flip@eot", "garbage:40@eot", "lose@eot", "silence@eot", "drop:3@sel",
        "extra@sel", "flip@sel", "garbage:40@sel", "lose@sel", "silence@sel", "drop:6@hdr",
        "extra@hdr", "flip@hdr", "garbage:40@hdr", "lose@hdr", "silence@hdr", "drop:134@data",
        "extra@data", "flip@data", "garbage:40@data", "lose@data", "silence@data", "extra@close",
        "flip@close", "garbage:40@close", "lose@close", "silence@close", "extra@ack-hdr",
        "flip@ack-hdr", "garbage:40@ack-hdr", "lose@ack-hdr", "silence@ack-hdr", "extra@ack-data",
        "flip@ack-data", "garbage:40@ack-data", "lose@ack-data", "silence@ack-data", "extra@end",
        "flip@end", "garbage:40@end", "lose@end", "silence@end",
        // What the server sends, as the PX-8 receives it.
        "extra@sel-ack", "flip@sel-ack", "garbage:40@sel-ack", "lose@sel-ack", "extra@hdr-ack",
        "flip@hdr-ack", "garbage:40@hdr-ack", "lose@hdr-ack", "extra@data-ack", "flip@data-ack",
        "garbage:40@data-ack", "lose@data-ack", "drop:0@res-hdr", "drop:6@res-hdr", "extra@res-hdr",
        "flip@res-hdr", "garbage:40@res-hdr", "lose@res-hdr", "drop@res-data", "drop:131@res-data",
        "extra@res-data", "flip@res-data", "garbage:40@res-data", "lose@res-data", "extra@res-eot",
        "flip@res-eot", "garbage:40@res-eot", "lose@res-eot"),
    test_name);

TEST_P(E2eTrackFaults, CopyAndFormatRecover) {
    make_image('d');
    make_image('e');
    const std::string fault = GetParam();
    const Px8simRun run = run_script("format e fault=" + fault + "\n" + "copy 1 fault=" + fault +
                                     "\n" + "write e 9 9 fill=63\nread e 9 9\nread e 4 1\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("40 track messages, tracks 0 to 39, all ERR_OK after the fault"), 2)
        << run.out;
    EXPECT_EQ(run.count("failed"), 0) << run.out;
    put_copy('d', 'e');
    put_record('e', 9, 9, 0x63);
    expect_images();
}

INSTANTIATE_TEST_SUITE_P(E2eTrackMessages, E2eTrackFaults,
                         ::testing::Values("nak@ack-hdr#5", "nak@ack-data#39", "garbage@ack-hdr#0",
                                           "garbage:5@ack-data#12", "garbage@lead#7",
                                           "garbage@end#39", "drop@ack-hdr#20", "drop@ack-data#1",
                                           "drop@lead#30", "drop@end#10", "drop@end#39",
                                           "silence:700@lead#2", "lose@lead#6", "flip@lead#8",
                                           "lose@res-hdr#3", "drop@res-data#7", "flip@res-hdr#9",
                                           "extra@res-data#2", "lose@res-eot#4",
                                           "garbage:40@lead#5", "garbage:40@ack-data#9"),
                         test_name);

// A PX-8 that says nothing for longer than the server waits for it: the
// server goes on, and the exchange still comes through when the PX-8 does.
TEST_F(E2e, ASilenceLongerThanTheServersReceiveIsOutlasted) {
    make_image('d');
    const Px8simRun run = run_script("read d 3 3 fault=silence:12000@ack-hdr\nread d 3 4\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("ERR_OK, the record expected"), 2) << run.out;
    expect_images();
}
