// A folder that others may write into, and a folder that refuses: links
// planted where the drive writes, moves or serves, a file far too big for
// the disk, an erase the folder could not carry out followed by a new file
// in the freed blocks, a full file system, names that steer the terminal,
// and files their owner made read-only.
#include "folder_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "capture.h"
#include "folder.h"
#include "small_disk.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void make_file(const std::string& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class FolderSafety : public Folder {
  protected:
    void SetUp() override {
        Folder::SetUp();
        outside = dyrex_test::make_temp_dir("dyrex-outside");
    }
    // Writes the records as the PX-8 does, whatever the drive answers (a
    // refused change is answered with an error); the messages go to out.
    void push(const std::vector<RecordWrite>& writes) {
        dyrex_test::CaptureStdout();
        for (const RecordWrite& w : writes)
            (void)fold_put(fp, long(w.record) * 128, w.data.data(), 128);
        out = dyrex_test::GetCapturedStdout();
    }

    std::string outside; // a folder beside the served one
};

// A link under a temporary file's name, planted before the start (leading
// nowhere yet) or while the folder is served (to a file outside): the PX-8's
// files land in the folder, and nothing outside is made or changed.
TEST_F(FolderSafety, TemporaryNamesPlantedAsLinksAreNeverWrittenThrough) {
    const Bytes precious = pattern(50, 9);
    make_file(outside + "/victim", precious);
    fs::create_symlink(outside + "/made", dir + "/.NEW.TXT.dyrex-tmp");
    ASSERT_NE(open(), nullptr) << out;
    fs::create_symlink(outside + "/victim", dir + "/.REPORT.TXT.dyrex-tmp");

    Px8 px8{volume()};
    const Bytes one = pattern(3000, 1), two = pattern(700, 2);
    push(px8.changes(px8.write("new.txt", one)));
    px8.disk = volume();
    push(px8.changes(px8.write("report.txt", two)));

    EXPECT_FALSE(fs::exists(fs::symlink_status(outside + "/made")));
    EXPECT_EQ(file_bytes(outside + "/victim"), precious);
    EXPECT_EQ(names(), (Names{"NEW.TXT", "REPORT.TXT"})) << out;
    for (const char* name : {"NEW.TXT", "REPORT.TXT"})
        EXPECT_FALSE(fs::is_symlink(dir + "/" + name)) << name;
    EXPECT_EQ(bytes("NEW.TXT"), padded(one));
    EXPECT_EQ(bytes("REPORT.TXT"), padded(two));
}

TEST_F(FolderSafety, AnErasedFolderThatIsALinkTakesNoFile) {
    put("old.txt", pattern(300, 1));
    fs::create_directory(outside + "/bin");
    fs::create_directory_symlink(outside + "/bin", dir + "/.dyrex-erased");
    ASSERT_NE(open(), nullptr) << out;
    Px8 px8{volume()};
    push(px8.changes(px8.erase("OLD.TXT")));

    EXPECT_TRUE(fs::is_empty(outside + "/bin"));
    EXPECT_EQ(bytes("old.txt"), pattern(300, 1));
    EXPECT_TRUE(has(out, "Drive d: cannot move old.txt in the folder " + dir +
                             " (.dyrex-erased is a link or a file, not a folder of its own)."))
        << out;
}

TEST_F(FolderSafety, LinksThatLeadOutOfTheFolderAreLeftOutAndSaid) {
    make_file(outside + "/passwd", pattern(200, 3));
    put("notes.txt", pattern(300, 1));
    fs::create_symlink(outside + "/passwd", dir + "/link.txt");
    fs::create_symlink(outside + "/gone", dir + "/dangling.txt");
    fs::create_symlink("notes.txt", dir + "/alias.txt"); // inside: served
    ASSERT_NE(open(), nullptr) << out;

    const auto served = cpm_files();
    EXPECT_EQ(served.count("LINK.TXT"), 0u);
    EXPECT_EQ(served.count("DANGLING.TXT"), 0u);
    ASSERT_EQ(served.count("ALIAS.TXT"), 1u);
    EXPECT_EQ(served.at("ALIAS.TXT"), padded(pattern(300, 1)));
    for (const char* name : {"link.txt", "dangling.txt"})
        EXPECT_TRUE(has(out, std::string("Drive d: leaves out ") + name +
                                 ": it is a link that leads out of the folder.\n"))
            << out;

    // A file the PX-8 saves under the link's name goes beside it.
    Px8 px8{volume()};
    push(px8.changes(px8.write("link.txt", pattern(400, 4))));
    EXPECT_TRUE(fs::is_symlink(dir + "/link.txt"));
    EXPECT_EQ(file_bytes(outside + "/passwd"), pattern(200, 3));
    EXPECT_EQ(bytes("LINK.TXT.px8"), padded(pattern(400, 4))) << out;
}

// An 8 GB file (sparse: it takes no room) is left out by its size, unread.
TEST_F(FolderSafety, AFileFarTooBigForTheDiskIsLeftOutUnread) {
    put("small.txt", pattern(100, 1));
    put("huge.bin", {});
    fs::resize_file(dir + "/huge.bin", std::uintmax_t(8) << 30);
    ASSERT_NE(open(), nullptr) << out;
    EXPECT_TRUE(has(out, "Drive d: leaves out huge.bin: it needs 8388608 KB and 286 KB are free."))
        << out;
    EXPECT_EQ(cpm_files().size(), 1u);
}

// The PX-8 erases S.TXT, the folder cannot carry the erase out (or could
// not: a name too long to take a number in .dyrex-erased), and the PX-8
// then saves NEW.TXT, of the same size, into the freed block: the entries
// are those of S.TXT under a new name, but the data are new, so NEW.TXT is
// a new file, never S.TXT renamed.
TEST_F(FolderSafety, AVanishedFileIsARenameOnlyWhileItsBlocksHoldItsData) {
    const std::string long_name = std::string(250, 's') + ".txt"; // 254 bytes
    const struct {
        const char* what;
        std::string host;
        bool bin_is_a_file;   // .dyrex-erased: a file, so no erase can be done
        bool erased_earlier;  // .dyrex-erased holds a file of that name already
    } cases[] = {
        {"the erase refused", "ssssssss.txt", true, false},
        {"an erased name too long for its number", long_name, false, true},
    };
    const Bytes old_data = pattern(300, 1), new_data = pattern(300, 2), earlier = pattern(30, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.host, old_data);
        if (c.bin_is_a_file)
            put(".dyrex-erased", earlier);
        if (c.erased_earlier) {
            fs::create_directory(dir + "/.dyrex-erased");
            put(".dyrex-erased/" + c.host, earlier);
        }
        ASSERT_NE(open(), nullptr) << out;
        Px8 px8{volume()};
        push(px8.changes(px8.erase("SSSSSSSS.TXT")));
        const std::string erase_said = out;
        px8.disk = volume();
        push(px8.changes(px8.write("new.txt", new_data)));

        EXPECT_FALSE(has(out, "renamed")) << out;
        EXPECT_EQ(bytes("NEW.TXT"), padded(new_data));
        if (c.bin_is_a_file) {
            EXPECT_EQ(bytes(c.host), old_data);
            EXPECT_EQ(close(), FOLD_UNSAVED) << out;
            EXPECT_TRUE(has(out, "did not take these changes of the PX-8: the erase of "
                                 "SSSSSSSS.TXT.\n"))
                << out;
        } else {
            const std::string cut = std::string(250, 's') + ".tx.2"; // 255 bytes
            EXPECT_EQ(names(".dyrex-erased"), (Names{cut, c.host}));
            EXPECT_EQ(bytes(".dyrex-erased/" + cut), old_data);
            EXPECT_TRUE(has(erase_said, "Drive d: " + c.host +
                                            " is too long a name for .dyrex-erased/ with a "
                                            "number; it is kept there as " +
                                            cut + ".\n"))
                << erase_said;
            EXPECT_EQ(close(), 1) << out;
        }
        EXPECT_EQ(bytes("NEW.TXT"), padded(new_data));
        fs::remove_all(dir);
        fs::create_directory(dir);
    }
}

// The folder's file system is full: the PX-8's new file stays in the volume
// and is kept in the state folder, and the end says what the folder lacks.
TEST_F(FolderSafety, ASaveTheFullFolderRefusesIsKeptInTheStateFolder) {
    dyrex_test::SmallDisk disk(dir, "256k");
    if (!disk.ok())
        GTEST_SKIP() << "A full file system cannot be made here: " << disk.why() << ".";
    const std::string state = dyrex_test::make_temp_dir("dyrex-state");
    ::setenv("STATE_DIRECTORY", state.c_str(), 1);
    put("a.txt", pattern(100, 1));
    ASSERT_NE(open(), nullptr) << out;
    dyrex_test::SmallDisk::fill(dir + "/.filler");

    Px8 px8{volume()};
    const Bytes w = pattern(3000, 2);
    push(px8.changes(px8.write("w.txt", w)));
    const std::string kept = state + "/recovered/W.TXT.px8";
    EXPECT_FALSE(exists("W.TXT"));
    EXPECT_EQ(cpm_files().at("W.TXT"), padded(w));
    EXPECT_EQ(file_bytes(kept), padded(w));
    EXPECT_TRUE(has(out, "Drive d: keeps the PX-8's W.TXT as " + kept +
                             " until the folder takes it.\n"))
        << out;

    EXPECT_EQ(close(), FOLD_UNSAVED);
    ::unsetenv("STATE_DIRECTORY");
    EXPECT_TRUE(has(out, "Drive d: the folder " + dir +
                             " did not take these changes of the PX-8: W.TXT, kept as " + kept +
                             ".\n"))
        << out;
}

TEST_F(FolderSafety, HostNamesAreShownWithoutTheirControlBytes) {
    const struct {
        const char* host;
        const char* shown;
    } names[] = {
        {"\x1b]0;owned\x07.bin", "?]0;owned?.bin"},
        {"csi\xc2\x9b"
         "2J.bin",
         "csi?2J.bin"},                                         // U+009B, a control character
        {"gr\xc3\xb6\xc3\x9f" "e.bin", "gr\xc3\xb6\xc3\x9f" "e.bin"}, // letters stay whole
    };
    for (const auto& n : names)
        put(n.host, pattern(300000, 1)); // too big: left out, and said
    ASSERT_NE(open(), nullptr) << out;
    for (const auto& n : names)
        EXPECT_TRUE(has(out, std::string("Drive d: leaves out ") + n.shown + ": it needs"))
            << n.shown << "\n"
            << out;
    for (const char c : out)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c);
    EXPECT_FALSE(has(out, "\xc2\x9b"));
}

// A file without write permission: read-only on the PX-8, its block takes
// no write, and an erase and a new file of its name leave it as it is.
TEST_F(FolderSafety, AReadOnlyHostFileIsServedReadOnlyAndKept) {
    put("notes.txt", pattern(300, 1)); // slot 0, block 1
    put("other.txt", pattern(100, 2)); // slot 1, block 2
    fs::permissions(dir + "/notes.txt", fs::perms::owner_write | fs::perms::group_write |
                                            fs::perms::others_write,
                    fs::perm_options::remove);
    ASSERT_NE(open(), nullptr) << out;
    const Bytes before = volume();
    EXPECT_NE(before[32768 + 9] & 0x80, 0) << "NOTES.TXT is not read-only";
    EXPECT_EQ(before[32768 + 32 + 9] & 0x80, 0) << "OTHER.TXT is read-only";

    const Bytes record(128, 0x55);
    EXPECT_NE(fold_put(fp, (DIR_END)*128L, record.data(), record.size()), 1);
    EXPECT_EQ(volume(), before);

    // The PX-8 erases it (once STAT made it read-write) and saves its own.
    Px8 px8{before};
    push(px8.changes(px8.erase("NOTES.TXT")));
    EXPECT_TRUE(has(out, "Drive d: the PX-8 erased NOTES.TXT, but notes.txt is read-only in the "
                         "folder; the folder keeps it.\n"))
        << out;
    px8.disk = volume();
    push(px8.changes(px8.write("notes.txt", pattern(500, 3))));
    EXPECT_EQ(close(), 1);
    EXPECT_EQ(bytes("notes.txt"), pattern(300, 1));
    EXPECT_EQ(bytes("notes.txt.px8"), padded(pattern(500, 3)));
    EXPECT_EQ(names(".dyrex-erased"), Names{});
}

} // namespace
