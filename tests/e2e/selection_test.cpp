// Selections and drive codes the server does not serve. px8sim waits half a
// second, not the PX-8's 1.5 s, before it takes a selection as unanswered.
#include "e2e_fixture.h"

namespace {
const std::vector<std::string> short_wait = {"--answer-ms", "500"};
}

TEST_F(E2e, UnservedUnitsGoUnansweredAndTheNextRequestIsServed) {
    make_image('d');
    make_image('e');
    // Only two files: FDD2 is not served. 0x33 and 0x22 are no floppy units.
    const Px8simRun run = run_script("read f 0 1 expect=none\n"
                                     "reset 2 expect=none\n"
                                     "reset 0x33 expect=none\n"
                                     "read 0x22/1 0 1 expect=none\n"
                                     "read d 0 1\n",
                                     short_wait);
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("went unanswered."), 4) << run.out;
    EXPECT_EQ(run.count("READ d: track 0 sector 1: ERR_OK, the record expected."), 1);
    expect_images();
}

TEST_F(E2e, BadDriveCodesAndAbsentDrivesAnswerErrSelect) {
    make_image('d');
    // -u 1 with one file: d: is served, e: is absent, FDD2 is off.
    const Px8simRun run = run_script("read 1/0 0 1 expect=select\n"
                                     "read 1/3 0 1 expect=select\n"
                                     "write 1/3 0 1 fill=41 expect=select\n"
                                     "format 1/0 expect=select\n"
                                     "read e 0 1 expect=select\n"
                                     "write e 0 1 fill=41 expect=select\n"
                                     "format e expect=select\n"
                                     "copy 1 expect=select\n"
                                     "writehst 1\n" // needs only d:
                                     "read g 0 1 expect=none\n"
                                     "write d 3 3 fill=44\n",
                                     short_wait, {"-u", "1", path('d')});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("ERR_SELECT, 0xE5 bytes as expected."), 3) << run.out;
    EXPECT_EQ(run.count("ERR_SELECT (HI_TRK 0x00 LO_TRK 0x00)."), 3) << run.out;
    EXPECT_EQ(run.count("WRITEHST FDD1: ERR_OK."), 1) << run.out;
    put_record('d', 3, 3, 0x44);
    expect_images();
}

TEST_F(E2e, AServerOfUnitTwoAloneIgnoresUnitOne) {
    make_image('f');
    make_image('g');
    // -u 2: the two files go to f: and g:; FDD1 is not served.
    const Px8simRun run = run_script("read d 0 1 expect=none\n"
                                     "copy 1 expect=none\n"
                                     "write g 2 2 fill=47\n"
                                     "copy 2\n"
                                     "read g 2 2\n",
                                     short_wait, {"-u", "2", path('f'), path('g')});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("went unanswered."), 2) << run.out;
    put_record('g', 2, 2, 0x47);
    put_copy('f', 'g');
    expect_images();
}
