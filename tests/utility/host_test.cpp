// host.h as the platform the tests are built for realises it: the Linux
// build runs these natively, the Windows build under wine. DYREX_HOST_WINDOWS
// says which.
#include "host.h"
#include "image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr bool windows = DYREX_HOST_WINDOWS != 0;

class HostFiles : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("dyrex-host-" + std::to_string(std::random_device{}()));
        ASSERT_TRUE(fs::create_directories(dir)) << dir;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string make(const std::string& name, const std::string& bytes) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    static std::string bytes_of(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST(HostNames, TheBaseNameFollowsTheFolderPart) {
    const struct {
        const char* path;
        const char* posix;
        const char* windows;
    } cases[] = {
        {"notes.txt", "notes.txt", "notes.txt"},
        {"a/b/notes.txt", "notes.txt", "notes.txt"},
        {"a\\notes.txt", "a\\notes.txt", "notes.txt"},
        {"C:\\work/a\\notes.txt", "a\\notes.txt", "notes.txt"},
        {"C:notes.txt", "C:notes.txt", "notes.txt"},
        {"z:notes.txt", "z:notes.txt", "notes.txt"},
        {"1:notes.txt", "1:notes.txt", "1:notes.txt"}, // no drive letter
        {"notes:txt", "notes:txt", "notes:txt"},       // a colon further on
        {"dir/", "", ""},
        {"dir\\", "dir\\", ""},
        {"C:", "C:", ""},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(host_base_name(c.path), windows ? c.windows : c.posix) << c.path;
}

// The fault this guards against: with st_ino 0 on Windows, every file on a
// drive had the identity of every other.
TEST_F(HostFiles, IdentitiesTellFilesApartAndFindOneFileUnderEveryName) {
    const std::string a = make("a.img", "image");
    const std::string b = make("b.txt", "other");
    HostFileId ida{}, idb{}, again{}, streamed{};
    ASSERT_TRUE(host_id_of_name(a.c_str(), &ida));
    ASSERT_TRUE(host_id_of_name(b.c_str(), &idb));
    EXPECT_FALSE(host_same_file(ida, idb)) << "two files of one folder";

    const std::string roundabout = (dir / "." / ".." / dir.filename() / "a.img").string();
    ASSERT_TRUE(host_id_of_name(roundabout.c_str(), &again));
    EXPECT_TRUE(host_same_file(ida, again)) << roundabout;

    std::FILE* fp = std::fopen(a.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    ASSERT_TRUE(host_id_of_stream(fp, &streamed));
    EXPECT_TRUE(host_same_file(ida, streamed)) << "a name and the stream open on it";
    std::fclose(fp);

    // Windows names ignore case: A.IMG is a.img. Where names keep their
    // case, the other spelling reaches nothing (or, on a file system that
    // ignores case, the same file).
    HostFileId upper{};
    const std::string other_case = (dir / "A.IMG").string();
    const bool found = host_id_of_name(other_case.c_str(), &upper);
    EXPECT_TRUE(found || !windows);
    if (found) {
        EXPECT_TRUE(host_same_file(ida, upper));
    }

    HostFileId folder{};
    EXPECT_TRUE(host_id_of_name(dir.string().c_str(), &folder)) << "a folder has one too";
    EXPECT_FALSE(host_same_file(folder, ida));
    HostFileId none{};
    EXPECT_FALSE(host_id_of_name((dir / "missing").string().c_str(), &none));
}

// Windows' rename() refuses to replace a file: the copy out of a volume
// onto an existing host file needs host_replace.
TEST_F(HostFiles, ReplaceGivesAFileTheNameOfAnother) {
    const std::string from = make("new", "new bytes");
    const std::string to = make("old", "old");
    ASSERT_TRUE(host_replace(from.c_str(), to.c_str()));
    EXPECT_EQ(bytes_of(to), "new bytes");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_TRUE(host_replace(to.c_str(), (dir / "fresh").string().c_str()))
        << "no file of that name";
    EXPECT_FALSE(host_replace((dir / "missing").string().c_str(), to.c_str()));
}

// The copy out holds an existing output while it writes the new file
// beside it (image.h): the replace goes through with the old file held, and
// lets it go, so the next program may take the new one.
TEST_F(HostFiles, ReplaceOfAHeldFileGoesThroughAndLetsItGo) {
    const std::string from = make("new", "new bytes");
    const std::string to = make("old", "old");
    std::FILE* held = nullptr;
    ASSERT_EQ(img_hold_name(to.c_str(), &held), 1);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(host_replace_held(from.c_str(), to.c_str(), held));
    EXPECT_EQ(bytes_of(to), "new bytes");
    std::FILE* next = nullptr;
    EXPECT_EQ(img_hold_name(to.c_str(), &next), 1);
    ASSERT_NE(next, nullptr);
    std::fclose(next);
    EXPECT_FALSE(host_replace_held((dir / "missing").string().c_str(), to.c_str(), nullptr));
}

TEST_F(HostFiles, TemporaryFilesAreNewBinaryAndLikeTheOutput) {
    const std::string like = make("out.txt", "");
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    if (!windows)
        fs::permissions(like, mode);
    std::string first = (dir / ".out.txt.XXXXXX").string();
    std::string second = first;
    std::FILE* a = host_create_temp(first, like.c_str());
    std::FILE* b = host_create_temp(second, like.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.find("XXXXXX"), std::string::npos) << first;
    // Binary: a line feed stays one byte, also on Windows.
    EXPECT_GE(std::fputs("a\nb\r\n", a), 0);
    std::fclose(a);
    std::fclose(b);
    EXPECT_EQ(bytes_of(first), "a\nb\r\n");
    EXPECT_EQ(bytes_of(second), "");
    if (!windows) {
        EXPECT_EQ(fs::status(first).permissions(), mode) << "the permissions of the output";
    }
}

TEST_F(HostFiles, OutputGoesWhereALinkPoints) {
    if (windows)
        GTEST_SKIP() << "Windows programs write through a link as through its file";
    const std::string target = make("target.txt", "t");
    const std::string link = (dir / "link.txt").string();
    fs::create_symlink(target, link);
    EXPECT_EQ(host_link_target(target.c_str()), target);
    EXPECT_EQ(fs::path(host_link_target(link.c_str())), fs::canonical(target));
}

} // namespace
