// Write protection (dyrex -r): protected drives are read but never written.
#include "e2e_fixture.h"

// Each unit pairs an open drive with a protected one (d: with e:, f: with g:), so the accepted
// writes to d: and f: show that the refusal goes by drive and not by unit.
TEST_F(E2e, ProtectedDrivesRefuseEveryWrite) {
    for (char drive : {'d', 'e', 'f', 'g'})
        make_image(drive);
    // -r 10 protects e: (2) and g: (8).
    const Px8simRun run =
        run_script("write e 0 1 fill=41 expect=writep wtype=1\n"
                   "write g 39 64 fill=41 expect=writep\n"
                   "read e 0 1\n"
                   "read g 39 64\n"
                   "copy 1 expect=writep\n"
                   "copy 2 expect=writep\n"
                   "format e expect=writep\n"
                   "format g expect=writep\n"
                   "writehst 1 expect=write\n"
                   "writehst 2 expect=write\n"
                   "write d 0 1 fill=42\n"
                   "write f 0 1 fill=43\n"
                   "read d 0 1\n",
                   {"--protect=eg"}, {"-r", "10", path('d'), path('e'), path('f'), path('g')});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("ERR_WRITEP."), 2) << run.out;
    // These four are the two copies, whose targets are e: and g:, and the two formats; the refused
    // record writes are the two counted above.
    EXPECT_EQ(run.count("ERR_WRITEP (HI_TRK 0x00 LO_TRK 0x00)."), 4) << run.out;
    EXPECT_EQ(run.count("WRITEHST FDD1: ERR_WRITE."), 1) << run.out;
    // Only the accepted writes are entered as expected, so a 0x41 that reached e: or g: would make
    // the image comparison fail.
    put_record('d', 0, 1, 0x42);
    put_record('f', 0, 1, 0x43);
    expect_images();
}

// Value 1 protects d: alone. The refused write proves the protection is in force before the copy
// reads from d:.
TEST_F(E2e, ProtectionOfTheSourceDoesNotStopACopy) {
    make_image('d');
    make_image('e');
    const Px8simRun run = run_script("write d 0 1 fill=41 expect=writep\ncopy 1\n", {"--protect=d"},
                                     {"-r", "1", path('d'), path('e')});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("COPY FDD1 (d: onto e:): 40 track messages, tracks 0 to 39, all ERR_OK."),
              1)
        << run.out;
    put_copy('d', 'e');
    expect_images();
}
