// The end-to-end fixture: a fresh directory of image files per test, px8sim
// run as a program (it starts the real dyrex on a pseudo-terminal), and the
// test's own account of what every image file must hold afterwards.
//
// Index:
//   E2e::make_image     write an image file with bytes unique to each record
//   E2e::run_px8sim     run px8sim with arguments; its status and output
//   E2e::run_in_dir     run another program in the test's directory
//   E2e::run_script     run a script of requests against the images
//   E2e::put_record     note a record the requests write (fill byte)
//   E2e::expect_images  every image file must hold what the test noted
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using ImageBytes = std::vector<std::uint8_t>;

constexpr long E2E_DISK = 327680;

struct Px8simRun {
    int status = -1;
    std::string out, err;
    // Lines of standard output that contain text.
    int count(const std::string& text) const;
};

class E2e : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Drive letter d to g; bytes of record n differ from those of every other
    // record and drive. size in bytes (a full disk by default).
    std::string make_image(char drive, long size = E2E_DISK);
    std::string make_image(char drive, const ImageBytes& bytes);
    std::string path(char drive) const { return dir + "/" + drive + ".img"; }

    // px8sim with --dyrex and the given words; it retries as the PX-8's
    // firmware does (1.5 s answer time) unless the words say otherwise.
    Px8simRun run_px8sim(const std::vector<std::string>& words);
    // Any program (argv[0] a path) run in the test's directory.
    Px8simRun run_in_dir(std::vector<std::string> args);
    // The script text run against the images made so far (each with
    // --image, so px8sim checks them too); dyrex gets the image files in
    // drive order unless dyrex_args are given.
    Px8simRun run_script(const std::string& script, const std::vector<std::string>& options = {},
                         const std::vector<std::string>& dyrex_args = {});

    // What the requests do to the images, as the test expects it.
    void put_record(char drive, int track, int sector, std::uint8_t fill);
    void put_format(char drive);
    void put_copy(char from, char to);
    // Every image file must hold exactly what the test expects. A test that
    // does not call it gets it called after its end.
    void expect_images();

    std::string dir;
    std::map<char, ImageBytes> expected;
    bool images_checked = false; // else TearDown checks them
};

// One line per problem, for messages: the px8sim run in full.
std::string describe(const Px8simRun& run);
