// COPY and FORMAT: 40 track messages each, and the image bytes they leave.
#include "e2e_fixture.h"

TEST_F(E2e, CopyCopiesTheFirstDriveOntoTheSecondOnBothUnits) {
    for (char drive : {'d', 'e', 'f', 'g'})
        make_image(drive);
    // The drive code of a COPY does not matter: d: goes onto e: whatever it says.
    const Px8simRun run = run_script("copy 1 drive=2\ncopy 2\nread e 20 20\nread g 39 64\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("40 track messages, tracks 0 to 39, all ERR_OK."), 2) << run.out;
    put_copy('d', 'e');
    put_copy('f', 'g');
    expect_images();
}

TEST_F(E2e, FormatFillsADiskWithE5AndGrowsShortImages) {
    make_image('d');
    make_image('e', 0);              // empty
    make_image('f', 3 * 8192);       // three tracks
    make_image('g', E2E_DISK + 300); // bytes beyond the disk are left alone
    const Px8simRun run = run_script("format d\nformat e\nformat f\nformat g\nread e 39 64\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("40 track messages, tracks 0 to 39, all ERR_OK."), 4) << run.out;
    for (char drive : {'d', 'e', 'f', 'g'})
        put_format(drive);
    expect_images();
}

TEST_F(E2e, CopyFromAShortSourceReportsTheMissingTracks) {
    make_image('d', (2 * 64 + 5) * 128); // tracks 0 and 1 whole, 5 records of track 2
    make_image('e');
    const Px8simRun run = run_script("copy 1\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    // px8sim's model expects ERR_OK for tracks 0 and 1 and ERR_WRITE after.
    EXPECT_EQ(run.count("40 track messages, tracks 0 to 39, 38 of them ERR_WRITE."), 1) << run.out;
    put_copy('d', 'e');
    expect_images();
}
