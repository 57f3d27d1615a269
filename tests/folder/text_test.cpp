// Text on a folder drive: the Ctrl-Z that ends every file's last record,
// text files converted both ways with text conversion on (CR LF and a Ctrl-Z
// end for the PX-8, the host's own bytes back), the room a build leaves and
// its warnings, and the drive's kept copies (NAME.px8) left out.
#include "folder_fixture.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "capture.h"

#include "folder.h"

namespace {

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// f100, f101 ... (g++ 12 at -O3 warns falsely on "f" + std::to_string)
std::string numbered(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%d", 100 + i);
    return name;
}

// s with a Ctrl-Z after it, filled up with Ctrl-Z to a whole record.
Bytes cpm_text(const std::string& s) {
    Bytes b = text(s);
    b.push_back(0x1A);
    return padded(b, 0x1A);
}

class FolderText : public Folder {
  protected:
    // Replaces the CP/M file name as PIP does: NAME.$$$ with data, the old
    // file erased, NAME.$$$ renamed. (Only records that differ are sent, so
    // the data must differ from what the free blocks hold.)
    void pip_replace(const std::string& name, const Bytes& data) {
        const std::string temp = name.substr(0, name.find('.')) + ".$$$";
        Px8 px8{volume()};
        send(px8.changes(px8.write(temp, data)));
        px8.disk = volume();
        send(px8.changes(px8.erase(name)));
        px8.disk = volume();
        send(px8.changes(px8.rename(temp, name)));
    }
    // The byte offset of the first block of the CP/M file name (11 bytes,
    // space-filled), or 0.
    static std::size_t first_block(const Bytes& disk, const char* name11) {
        for (int slot = 0; slot < 64; ++slot) {
            const std::uint8_t* e = disk.data() + 32768 + 32 * slot;
            if (e[0] == 0 && std::equal(name11, name11 + 11, e + 1))
                return 32768 + 2048 * std::size_t(e[16]);
        }
        return 0;
    }
};

TEST_F(FolderText, TheLastRecordOfAHostFileEndsInCtrlZ) {
    put("notes.txt", text("x\n"));
    put("prog.com", text("\xC3\x00\x01"));
    ASSERT_NE(open(), nullptr) << out;
    const auto served = cpm_files();
    Bytes notes = text("x\n");
    EXPECT_EQ(served.at("NOTES.TXT"), padded(notes, 0x1A)); // no conversion without text
    EXPECT_EQ(served.at("PROG.COM"), padded(text("\xC3\x00\x01"), 0x1A));
}

TEST_F(FolderText, TextFilesReachThePx8WithCrLfAndACtrlZEnd) {
    const struct {
        const char* host;
        std::string data;
        const char* cpm;
        Bytes served;
    } files[] = {
        {"notes.txt", "one\ntwo\n", "NOTES.TXT", cpm_text("one\r\ntwo\r\n")},
        {"dos.txt", "one\r\ntwo\r\n", "DOS.TXT", cpm_text("one\r\ntwo\r\n")},
        {"cr.asm", "a\rb\n", "CR.ASM", cpm_text("a\rb\r\n")},
        {"empty.doc", "", "EMPTY.DOC", {}},
        // Not text CP/M could give back whole: served as they are.
        {"ctrlz.txt",
         std::string("a\n\x1A"
                     "b\n"),
         "CTRLZ.TXT",
         padded(text("a\n\x1A"
                     "b\n"),
                0x1A)},
        {"zero.bas", std::string("a\n\0b\n", 5), "ZERO.BAS",
         padded(text(std::string("a\n\0b\n", 5)), 0x1A)},
        {"prog.com", "a\nb\n", "PROG.COM", padded(text("a\nb\n"), 0x1A)},
    };
    for (const auto& f : files)
        put(f.host, text(f.data));
    ASSERT_NE(open(true, false, true), nullptr) << out;
    const auto served = cpm_files();
    for (const auto& f : files) {
        ASSERT_EQ(served.count(f.cpm), 1u) << f.cpm;
        EXPECT_EQ(served.at(f.cpm), f.served) << f.cpm;
    }
}

// A text file that goes to the PX-8 and back unchanged, as PIP copies it, is
// the host's file byte for byte, whatever its line ends; one the PX-8 changed
// comes back with LF line ends (CR LF where the host's file had them), and
// the drive never takes the conversion for a change on the host.
TEST_F(FolderText, TextComesBackByteForByteAndChangesAsTheHostWritesText) {
    const Bytes notes = text("one\ntwo\n"), dos = text("uno\r\ndos\r\n"), cr = text("a\rb\n");
    put("notes.txt", notes);
    put("dos.txt", dos);
    put("cr.asm", cr);
    ASSERT_NE(open(true, false, true), nullptr) << out;
    auto served = cpm_files();
    for (const char* name : {"NOTES.TXT", "DOS.TXT", "CR.ASM"})
        pip_replace(name, served.at(name));
    EXPECT_EQ(bytes("notes.txt"), notes);
    EXPECT_EQ(bytes("dos.txt"), dos);
    EXPECT_EQ(bytes("cr.asm"), cr);

    // Edited on the PX-8: one as PIP writes it, one in place.
    pip_replace("NOTES.TXT", cpm_text("one\r\ntwo\r\nthree\r\n"));
    pip_replace("DOS.TXT", cpm_text("one\r\n"));
    EXPECT_EQ(bytes("notes.txt"), text("one\ntwo\nthree\n"));
    EXPECT_EQ(bytes("dos.txt"), text("one\r\n"));
    Px8 px8{volume()};
    Bytes after = px8.disk;
    const std::size_t first = first_block(after, "CR      ASM");
    ASSERT_NE(first, 0u);
    ASSERT_EQ(after[first], 'a');
    after[first] = 'z';
    std::vector<RecordWrite> writes = px8.changes(after);
    writes.push_back({DIR_FIRST, Bytes(after.begin() + 32768, after.begin() + 32768 + 128)});
    send(writes);
    EXPECT_EQ(bytes("cr.asm"), text("z\rb\n"));
    EXPECT_FALSE(exists("cr.asm.px8")) << out;
    EXPECT_FALSE(exists("notes.txt.px8")) << out;

    // A new text file, and what only looks like one: a tokenized BASIC
    // program (its lines end in NUL) and a WordStar soft return (0x8D LF).
    px8.disk = volume();
    send(px8.changes(px8.write("new.txt", cpm_text("hello\r\n"))));
    const Bytes tokens =
        padded(text(std::string("\xFF\x0A\x80\x0A\x00\x91\x20\x22\x0D\x0A\x00\x1A", 12)));
    px8.disk = volume();
    send(px8.changes(px8.write("prog.bas", tokens)));
    const Bytes soft = cpm_text("word\x8D\nwrap\r\n");
    px8.disk = volume();
    send(px8.changes(px8.write("letter.doc", soft)));
    EXPECT_EQ(bytes("NEW.TXT"), text("hello\n"));
    EXPECT_EQ(bytes("PROG.BAS"), tokens);
    EXPECT_EQ(bytes("LETTER.DOC"), soft);
}

// A host file served as it is (text with a Ctrl-Z and more after it) keeps
// every byte when the PX-8 renames it to another name of text.
TEST_F(FolderText, AFileServedAsItIsKeepsItsBytesThroughARename) {
    const Bytes odd = text("a\r\n\x1A"
                           "bc");
    put("odd.txt", odd);
    ASSERT_NE(open(true, false, true), nullptr) << out;
    Px8 px8{volume()};
    send(px8.changes(px8.rename("ODD.TXT", "EVEN.TXT")));
    EXPECT_EQ(bytes("EVEN.TXT"), odd) << out;
}

TEST_F(FolderText, ATextFileThatFitsOnlyWithoutCrLfIsLeftOutAndSaid) {
    std::string lines;
    for (int i = 0; i < 100000; ++i)
        lines += "x\n"; // 196 KB on the host, 293 KB with CR LF and its Ctrl-Z
    put("long.txt", text(lines));
    ASSERT_NE(open(true, false, true), nullptr) << out;
    EXPECT_EQ(cpm_files().count("LONG.TXT"), 0u);
    EXPECT_NE(out.find("Drive d: leaves out long.txt: as CP/M text, with CR LF line ends, it "
                       "needs 294 KB and 286 KB are free."),
              std::string::npos)
        << out;
    close();
    ASSERT_NE(open(), nullptr) << out;
    EXPECT_EQ(cpm_files().count("LONG.TXT"), 1u) << out;
}

TEST_F(FolderText, EachBuildSaysTheRoomLeftAndWarnsWhenLittleOrNoneIs) {
    const struct {
        int files;
        std::size_t size;
        const char* room;    // the line on what is served and free
        const char* warning; // null: none
    } cases[] = {
        {2, 100, "serves 2 files of the folder " /*...*/, nullptr},
        {61, 0, "0 KB in 61 directory entries; 3 entries and 286 KB are free.", "is nearly full"},
        {1, 2048 * 136, "272 KB in 9 directory entries; 55 entries and 14 KB are free.",
         "is nearly full"},
        {70, 0, "serves 64 files of the folder", "is full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        for (int i = 0; i < c.files; ++i)
            put(numbered(i), pattern(c.size, unsigned(i)));
        ASSERT_NE(open(), nullptr) << out;
        EXPECT_NE(out.find(c.room), std::string::npos) << out;
        const bool warned =
            out.find("Drive d: is nearly full: the PX-8 can save little more on "
                     "it.") != std::string::npos ||
            out.find("Drive d: is full: the PX-8 cannot save a file on it.") != std::string::npos;
        EXPECT_EQ(warned, c.warning != nullptr) << out;
        if (c.warning != nullptr) {
            EXPECT_NE(out.find(std::string("Drive d: ") + c.warning), std::string::npos) << out;
        }
        close();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
    }
}

TEST_F(FolderText, AFullFolderSaysWhatItLeftOutAtStartAndAtAReload) {
    for (int i = 0; i < 70; ++i)
        put(numbered(i), {});
    ASSERT_NE(open(), nullptr);
    for (int i = 164; i < 170; ++i)
        EXPECT_NE(out.find("Drive d: leaves out " + numbered(i - 100) +
                           ": it needs 1 directory entry and 0 are free."),
                  std::string::npos)
            << out;
    EXPECT_NE(out.find("Drive d: serves 64 files of the folder " + dir +
                       " (6 left out for want of room), 0 KB in 64 directory entries; 0 "
                       "entries and 286 KB are free."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Drive d: is full: the PX-8 cannot save a file on it. Make room in the "
                       "folder " +
                       dir + ", then warm boot the PX-8 (Ctrl-C)."),
              std::string::npos)
        << out;

    std::filesystem::remove(dir + "/f100");
    dyrex_test::CaptureStdout();
    EXPECT_EQ(fold_reload(fp), 1);
    const std::string said = dyrex_test::GetCapturedStdout();
    EXPECT_NE(said.find("(5 left out for want of room)"), std::string::npos) << said;
    EXPECT_NE(said.find("Drive d: is full"), std::string::npos) << said;
}

TEST_F(FolderText, TheDrivesKeptCopiesAreNotServed) {
    put("notes.txt", text("mine\n"));
    put("notes.txt.px8", text("the PX-8's\n"));
    put("notes.txt.2.px8", text("the PX-8's too\n"));
    put("GAME.PX8", text("a file of that type\n"));
    ASSERT_NE(open(), nullptr);
    const auto served = cpm_files();
    EXPECT_EQ(served.size(), 2u) << out;
    EXPECT_EQ(served.count("NOTES.TXT"), 1u);
    EXPECT_EQ(served.count("GAME.PX8"), 1u);
    EXPECT_NE(out.find("Drive d: leaves out notes.txt.px8: it is a copy kept of the PX-8's file "
                       "beside the folder's own; compare the two, then remove it or give it a "
                       "name of its own."),
              std::string::npos)
        << out;
}

} // namespace
