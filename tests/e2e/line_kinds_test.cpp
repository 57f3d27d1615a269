// Paced lines like a UART and a USB adapter, whole-disk transfers, a soak
// with random faults, and a CP/M volume read through the line.
#include "e2e_fixture.h"

#include <fstream>
#include <iterator>

TEST_F(E2e, PacedLinesLikeAUartAndAUsbAdapter) {
    make_image('d');
    make_image('e');
    for (const char* chunk : {"1", "64"}) {
        const Px8simRun run =
            run_script("write d 1 2 fill=71\nread d 1 2\nformat e\n"
                       "read d 1 2 fault=garbage@hdr\nread d 1 3 fault=sum@data\n",
                       {"--rate", "3840", "--chunk", chunk});
        ASSERT_EQ(run.status, 0) << "chunk " << chunk << "\n" << describe(run);
        EXPECT_EQ(run.count("ERR_OK, the record expected"), 3) << run.out;
    }
    put_record('d', 1, 2, 0x71);
    put_format('e');
    expect_images();
}

// A USB adapter's latency timer holds the PX-8's blocks (a WRITE's data
// block in three packets), also the resent ones after a fault.
TEST_F(E2e, ThroughAUsbAdaptersLatencyTimer) {
    make_image('d');
    const Px8simRun run =
        run_script("write d 1 2 fill=71\nread d 1 2\n"
                   "read d 1 2 fault=garbage@hdr\nwrite d 1 3 fill=72 fault=sum@data\n",
                   {"--rate", "3840", "--latency-ms", "16"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("ERR_OK, the record expected"), 2) << run.out;
    put_record('d', 1, 2, 0x71);
    put_record('d', 1, 3, 0x72);
    expect_images();
}

TEST_F(E2e, WholeDiskLoadAndDump) {
    make_image('d');
    ImageBytes disk(E2E_DISK);
    for (size_t i = 0; i < disk.size(); ++i)
        disk[i] = static_cast<std::uint8_t>((i * 7919) >> 5);
    {
        std::ofstream out(dir + "/disk.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(disk.data()), E2E_DISK);
    }
    const Px8simRun load = run_px8sim({"--image=d=" + path('d'), "load", "d", dir + "/disk.bin"});
    ASSERT_EQ(load.status, 0) << describe(load);
    expected['d'] = disk;
    expect_images();
    const Px8simRun dump = run_px8sim({"--image=d=" + path('d'), "dump", "d", dir + "/back.bin"});
    ASSERT_EQ(dump.status, 0) << describe(dump);
    std::ifstream in(dir + "/back.bin", std::ios::binary);
    const ImageBytes back{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(back == disk) << "the dump differs from the disk loaded";
}

TEST_F(E2e, SoakWithRandomFaultsKeepsTheImagesRight) {
    for (char drive : {'d', 'e', 'f', 'g'})
        make_image(drive);
    // The soak works on d: and g:; e: and f: must stay as they are.
    const Px8simRun run =
        run_px8sim({"--image=d=" + path('d'), "--image=g=" + path('g'), "--seed=11", "--count=150",
                    "--fault-rate=0.05", "--silence-ms=200", "--timing=" + dir + "/timing.json",
                    "soak", "--", path('d'), path('e'), path('f'), path('g')});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.count("Soak: 150 requests, 0 not as expected"), 1) << run.out;
    std::ifstream in(dir + "/timing.json");
    const std::string json{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(json.find("\"requests\":150,\"failed\":0"), std::string::npos) << json;
    // px8sim compared d: and g: with its model of the random writes; the
    // test's own look is that e: and f: were left alone.
    expected.erase('d');
    expected.erase('g');
    expect_images();
}

TEST_F(E2e, ACpmFileComesBackThroughTheLine) {
    const std::string dyrexkit = DYREXKIT_BINARY;
    std::string text;
    for (int i = 0; i < 120; ++i)
        text += "Line " + std::to_string(i) + " of a text that spans more than one block.\n";
    {
        std::ofstream out(dir + "/notes.txt");
        out << text;
    }
    ASSERT_EQ(run_in_dir({dyrexkit, "-b", "d.img"}).status, 0);
    ASSERT_EQ(run_in_dir({dyrexkit, "-w", "d.img", "notes.txt"}).status, 0);
    std::ifstream in(path('d'), std::ios::binary);
    expected['d'].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

    const Px8simRun dir_run = run_px8sim({"--image=d=" + path('d'), "dir", "d"});
    ASSERT_EQ(dir_run.status, 0) << describe(dir_run);
    EXPECT_EQ(dir_run.count("NOTES.TXT"), 1) << dir_run.out;
    const Px8simRun get =
        run_px8sim({"--image=d=" + path('d'), "get", "d", "notes.txt", "back.txt"});
    ASSERT_EQ(get.status, 0) << describe(get);
    std::ifstream back_in(dir + "/back.txt", std::ios::binary);
    const std::string back{std::istreambuf_iterator<char>(back_in),
                           std::istreambuf_iterator<char>()};
    EXPECT_EQ(back.size(), (text.size() + 127) / 128 * 128);
    EXPECT_EQ(back.substr(0, text.size()), text);
    expect_images();
}
