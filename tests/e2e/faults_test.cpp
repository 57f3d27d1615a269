// Recovery from every fault px8sim can put on the line: the faulted request
// and the ones after it get their right answers, and the images hold exactly
// what the acknowledged writes put there.
#include "e2e_fixture.h"

namespace {

class E2eFaults : public E2e, public ::testing::WithParamInterface<const char*> {};
class E2eTrackFaults : public E2e, public ::testing::WithParamInterface<const char*> {};

std::string test_name(const ::testing::TestParamInfo<const char*>& param) {
    std::string name;
    for (const char* c = param.param; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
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

TEST_P(E2eTrackFaults, CopyAndFormatRecover) {
    make_image('d');
    make_image('e');
    const std::string fault = GetParam();
    const Px8simRun run = run_script("format e fault=" + fault + "\n" + "copy 1 fault=" + fault +
                                     "\n" + "write e 9 9 fill=63\nread e 9 9\nread e 4 1\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("40 track messages, tracks 0 to 39, all ERR_OK after the fault"), 2)
        << run.out;
    put_copy('d', 'e');
    put_record('e', 9, 9, 0x63);
    expect_images();
}

INSTANTIATE_TEST_SUITE_P(E2eTrackMessages, E2eTrackFaults,
                         ::testing::Values("nak@ack-hdr#5", "nak@ack-data#39", "garbage@ack-hdr#0",
                                           "garbage:5@ack-data#12", "garbage@lead#7",
                                           "garbage@end#39", "drop@ack-hdr#20", "drop@ack-data#1",
                                           "drop@lead#30", "drop@end#10", "drop@end#39",
                                           "silence:700@lead#2"),
                         test_name);

// The server's own receive gives up after about 11 seconds of silence and
// waits again; the exchange then goes on where it stood.
TEST_F(E2e, ASilenceLongerThanTheServersReceiveIsOutlasted) {
    make_image('d');
    const Px8simRun run = run_script("read d 3 3 fault=silence:12000@ack-hdr\nread d 3 4\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("ERR_OK, the record expected"), 2) << run.out;
    expect_images();
}
