// Every floppy function on every drive and unit, through the real server.
#include "e2e_fixture.h"

#include <fstream>

TEST_F(E2e, EveryFunctionOnEveryDriveAndUnit) {
    for (char drive : {'d', 'e', 'f', 'g'})
        make_image(drive);
    std::string script;
    int writes = 0;
    for (char drive : {'d', 'e', 'f', 'g'}) {
        const int fill = 30 + (drive - 'd'); // written as hexadecimal: 0x30 to 0x33
        for (const auto& [track, sector] : {std::pair{0, 1}, {17, 33}, {39, 64}}) {
            // Read what is there, write over it, read it back.
            script += "read " + std::string(1, drive) + " " + std::to_string(track) + " " +
                      std::to_string(sector) + "\n";
            script += "write " + std::string(1, drive) + " " + std::to_string(track) + " " +
                      std::to_string(sector) + " fill=" + std::to_string(fill) + "\n";
            script += "read " + std::string(1, drive) + " " + std::to_string(track) + " " +
                      std::to_string(sector) + "\n";
            put_record(drive, track, sector, static_cast<std::uint8_t>(0x30 + fill - 30));
            ++writes;
        }
    }
    script += "writehst 1\nwritehst 2\nreset 1\nreset 2\nchange 1\nchange 2\n"
              "read d 4 1\nread g 4 1\n";
    const Px8simRun run = run_script(script);
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("ERR_OK, the record expected."), 2 * writes + 2) << run.out;
    EXPECT_EQ(run.count(": WRITE "), writes) << run.out;
    EXPECT_EQ(run.count("WRITEHST FDD1: ERR_OK."), 1);
    EXPECT_EQ(run.count("WRITEHST FDD2: ERR_OK."), 1);
    EXPECT_EQ(run.count("RESET FDD2: ERR_OK."), 1);
    EXPECT_EQ(run.count("CHANGE FDD1: ERR_OK."), 1);
    EXPECT_EQ(run.count("holds exactly what"), 4);
    expect_images();
}

TEST_F(E2e, RecordNumbersAtTheEdgesOfAShortImage) {
    // Three tracks and ten records: record 202 is the last one there.
    make_image('d', (3 * 64 + 10) * 128);
    const Px8simRun run = run_script("read d 3 10\n"
                                     "read d 3 11 expect=read\n" // beyond the end
                                     "read d 0 0 expect=read\n"  // record 0
                                     "write d 0 0 fill=11 expect=write\n"
                                     "read d 1 0\n"          // record 64
                                     "write d 5 2 fill=22\n" // grows the file
                                     "read d 5 2\n"
                                     "read d 255 255 expect=read\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("0xE5 bytes as expected."), 3) << run.out;
    put_record('d', 5, 2, 0x22);
    // The gap the write leaves is whatever the file system gives: zeros here.
    expect_images();
}

TEST_F(E2e, AnUnknownFunctionIsAnsweredAndTheNextRequestIsServed) {
    make_image('d');
    const Px8simRun run = run_script("reset 1 fn=0x7b expect=any\nread d 2 2\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("function 0x7b on FDD1:"), 1) << run.out;
    EXPECT_EQ(run.count("READ d: track 2 sector 2: ERR_OK, the record expected."), 1) << run.out;
    expect_images();
}

TEST_F(E2e, AKeyOnItsConsoleEndsTheServerCleanly) {
    make_image('d');
    const Px8simRun run = run_script("write d 1 1 fill=5a\n", {"--key-stop"});
    ASSERT_EQ(run.status, 0) << describe(run); // px8sim checks dyrex ended with status 0
    put_record('d', 1, 1, 0x5a);
    expect_images();
}

TEST_F(E2e, AtDebugLevel12NoImageFileIsTouched) {
    make_image('d');
    make_image('e');
    // The images are not px8sim's model here: the server answers as if it
    // wrote, and reads give 0xE5 bytes.
    const std::string script = dir + "/level12.txt";
    {
        std::ofstream out(script);
        out << "read d 0 1 data=fill:e5\n"
               "read d 0 0 data=fill:e5\n" // even record 0 reads
               "write d 0 1 fill=41\n"
               "format e\n"
               "copy 1\n";
    }
    const Px8simRun run = run_px8sim({"script", script, "--", "-x", "12", path('d'), path('e')});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("40 track messages, tracks 0 to 39, all ERR_OK."), 2) << run.out;
    expect_images();
}
