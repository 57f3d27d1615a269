// PX-8 to folder: what the PX-8 writes into a folder drive's volume, and
// what the folder then holds: new files, an overwrite, an erase and a
// rename; files that are complete only after several writes; host files
// that changed while served; a write-protected drive; the end of the run;
// the lock; the folder read again.
#include "folder_fixture.h"

#include <filesystem>
#include <fstream>

#include "capture.h"
#include "folder.h"

namespace {

using FolderSync = Folder;
using Names = std::vector<std::string>;

TEST_F(FolderSync, NewFileOverwriteEraseAndRenameReachTheFolder) {
    put("notes.txt", pattern(300, 1));
    put("keep.bin", pattern(5000, 2));
    ASSERT_NE(open(), nullptr);
    Px8 px8{volume()};

    // A new file: its data, then its entry.
    const Bytes report = pattern(3000, 3);
    send(px8.changes(px8.write("report.txt", report)));
    EXPECT_EQ(names(), (Names{"REPORT.TXT", "keep.bin", "notes.txt"}));
    EXPECT_EQ(bytes("REPORT.TXT"), padded(report));

    // An overwrite as PIP does it: NOTES.$$$, erase NOTES.TXT, rename.
    px8.disk = volume();
    const Bytes notes = pattern(40000, 4); // two entries
    send(px8.changes(px8.write("notes.$$$", notes)));
    px8.disk = volume();
    send(px8.changes(px8.erase("NOTES.TXT")));
    px8.disk = volume();
    send(px8.changes(px8.rename("NOTES.$$$", "NOTES.TXT")));
    EXPECT_EQ(names(), (Names{"REPORT.TXT", "keep.bin", "notes.txt"}));
    EXPECT_EQ(bytes("notes.txt"), padded(notes)); // the folder's name kept
    EXPECT_EQ(bytes(".dyrex-erased/notes.txt"), pattern(300, 1));

    // An erase, and a rename.
    px8.disk = volume();
    send(px8.changes(px8.erase("KEEP.BIN")));
    px8.disk = volume();
    send(px8.changes(px8.rename("REPORT.TXT", "SUMMARY.TXT")));
    EXPECT_EQ(names(), (Names{"SUMMARY.TXT", "notes.txt"}));
    EXPECT_EQ(bytes("SUMMARY.TXT"), padded(report));
    EXPECT_EQ(names(".dyrex-erased"), (Names{"keep.bin", "notes.txt"}));
    EXPECT_EQ(bytes(".dyrex-erased/keep.bin"), pattern(5000, 2));
    EXPECT_EQ(close(), 1);
    EXPECT_EQ(names(), (Names{"SUMMARY.TXT", "notes.txt"})); // nothing left to save
}

// The PX-8 writes the records of a file one by one, in several orders;
// after every single record the folder holds the file whole or not at all.
TEST_F(FolderSync, AFileReachesTheFolderOnlyWhole) {
    const struct {
        const char* what;
        bool directory_first; // as COPY writes a disk: the directory, then the data
        bool directory_backwards;
        std::size_t size;
    } cases[] = {
        {"data, then the entries", false, false, 3000},
        {"entries in two directory records, first to last", false, false, 100000},
        {"entries in two directory records, last to first", false, true, 100000},
        {"the entries before the data", true, false, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Three files fill directory slots 0 to 2, so the new file's four
        // entries lie in slots 3 to 6: two directory records.
        for (const char* name : {"a", "b", "c"})
            put(name, pattern(10, 5));
        ASSERT_NE(open(), nullptr);
        Px8 px8{volume()};
        const Bytes data = pattern(c.size, 6);
        std::vector<RecordWrite> writes = px8.changes(px8.write("new.dat", data));
        auto first_dir = std::find_if(writes.begin(), writes.end(), [](const RecordWrite& w) {
            return w.record >= DIR_FIRST && w.record < DIR_END;
        });
        if (c.directory_backwards)
            std::reverse(first_dir, writes.end());
        if (c.directory_first)
            std::rotate(writes.begin(), first_dir, writes.end());
        for (const RecordWrite& w : writes) {
            send({w});
            if (exists("NEW.DAT")) {
                ASSERT_EQ(bytes("NEW.DAT"), padded(data)) << "after record " << w.record;
            }
        }
        EXPECT_EQ(bytes("NEW.DAT"), padded(data));
        EXPECT_EQ(close(), 1);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
    }
}

// COPY and FORMAT write the whole disk, track by track: the directory at
// track 4, before the data. The files of the disk copied in reach the
// folder once their data are there, and the folder's old files go to
// .dyrex-erased, also one whose entry the copy repeats under a new name.
TEST_F(FolderSync, ACopyOrFormatOfTheWholeDiskReplacesTheFolderFiles) {
    const Bytes a = pattern(100, 1), b = pattern(50000, 2);
    Px8 source{Bytes(std::size_t(RECORDS) * 128, 0xE5)};
    source.disk = source.write("a.txt", a);
    source.disk = source.write("b.bin", b);
    for (const bool format : {false, true}) {
        SCOPED_TRACE(format ? "FORMAT" : "COPY");
        put("old.txt", pattern(100, 9)); // the same entry as A.TXT's
        ASSERT_NE(open(), nullptr);
        const Bytes& disk = format ? Bytes(std::size_t(RECORDS) * 128, 0xE5) : source.disk;
        std::vector<RecordWrite> whole;
        for (int r = 0; r < RECORDS; ++r)
            whole.push_back({r, Bytes(disk.begin() + 128 * r, disk.begin() + 128 * (r + 1))});
        send(whole);
        EXPECT_EQ(close(), 1);
        EXPECT_EQ(names(), format ? Names{} : (Names{"A.TXT", "B.BIN"}));
        if (!format) {
            EXPECT_EQ(bytes("A.TXT"), padded(a));
            EXPECT_EQ(bytes("B.BIN"), padded(b));
        }
        EXPECT_EQ(names(".dyrex-erased"), Names{"old.txt"});
        EXPECT_EQ(bytes(".dyrex-erased/old.txt"), pattern(100, 9));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
    }
}

TEST_F(FolderSync, AFileChangedOnTheHostIsKeptAndThePx8sCopyGoesBeside) {
    put("notes.txt", pattern(300, 1));
    ASSERT_NE(open(), nullptr);
    Px8 px8{volume()};
    put("notes.txt", pattern(301, 9)); // the host's edit, while served
    put("REPORT.TXT", pattern(50, 8)); // a file the drive does not serve yet

    // The PX-8 changes a record of NOTES.TXT in place; CP/M's close then
    // writes its directory record back unchanged.
    Bytes after = px8.disk;
    after[32768 + 2048] ^= 0xFF; // NOTES.TXT's first byte, in block 1
    std::vector<RecordWrite> writes = px8.changes(after);
    writes.push_back({DIR_FIRST, Bytes(after.begin() + 32768, after.begin() + 32768 + 128)});
    send(writes);
    const std::string said = out;
    // And it saves a REPORT.TXT of its own.
    px8.disk = volume();
    send(px8.changes(px8.write("report.txt", pattern(70, 7))));

    EXPECT_EQ(bytes("notes.txt"), pattern(301, 9));
    EXPECT_EQ(bytes("REPORT.TXT"), pattern(50, 8));
    Bytes changed = padded(pattern(300, 1));
    changed[0] ^= 0xFF;
    EXPECT_EQ(bytes("notes.txt.px8"), changed);
    EXPECT_EQ(bytes("REPORT.TXT.px8"), padded(pattern(70, 7)));
    EXPECT_NE(said.find("Drive d: notes.txt changed in the folder while it was served; the "
                        "PX-8's NOTES.TXT is kept as notes.txt.px8."),
              std::string::npos)
        << said;
    EXPECT_NE(out.find("Drive d: the folder already holds a file REPORT.TXT; the PX-8's "
                       "REPORT.TXT is kept as REPORT.TXT.px8."),
              std::string::npos)
        << out;
}

TEST_F(FolderSync, AWriteProtectedDriveNeverTouchesTheFolder) {
    put("notes.txt", pattern(300, 1));
    put(".notes.txt.dyrex-tmp", pattern(10, 1)); // as a killed server leaves it
    ASSERT_NE(open(false), nullptr);
    const Bytes record(128, 0x55);
    EXPECT_EQ(fold_put(fp, 32768, record.data(), record.size()), FOLD_PROTECTED);
    EXPECT_EQ(fold_flush(fp), 1);
    EXPECT_EQ(fold_reload(fp), 1);
    EXPECT_EQ(close(), 1);
    EXPECT_EQ(names(), (Names{".notes.txt.dyrex-tmp", "notes.txt"}));
    EXPECT_EQ(bytes("notes.txt"), pattern(300, 1));
}

TEST_F(FolderSync, AWritableDriveRemovesTheTemporaryFilesOfAKilledServer) {
    put("notes.txt", pattern(300, 1));
    put(".notes.txt.dyrex-tmp", pattern(10, 1));
    put(".profile", pattern(10, 2));
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(names(), (Names{".profile", "notes.txt"}));
}

// At the end of the run (and at RESET) a file the PX-8 had not finished is
// kept beside, never under its name; one part way through an erase stays.
TEST_F(FolderSync, TheEndKeepsWhatThePx8LeftUnfinished) {
    put("big.bin", pattern(100000, 1)); // four entries, slots 0 to 3
    put("old.bin", pattern(3000, 2));
    ASSERT_NE(open(), nullptr);
    Px8 px8{volume()};
    // NEW.DAT's entry, without its data.
    for (const RecordWrite& w : px8.changes(px8.write("new.dat", pattern(5000, 3))))
        if (w.record >= DIR_FIRST && w.record < DIR_END)
            send({w});
    // BIG.BIN's last entries erased, its first ones not yet.
    px8.disk = volume();
    Bytes erased = px8.disk;
    for (int slot = 2; slot < 4; ++slot)
        erased[std::size_t(32768 + 32 * slot)] = 0xE5;
    send(px8.changes(erased));
    EXPECT_EQ(names(), (Names{"big.bin", "old.bin"}));

    EXPECT_EQ(close(), 1);
    EXPECT_EQ(names(), (Names{"NEW.DAT.px8", "big.bin", "old.bin"})) << out;
    EXPECT_EQ(bytes("big.bin"), pattern(100000, 1));
    EXPECT_NE(out.find("Drive d: the PX-8 had not finished writing NEW.DAT; what it wrote is "
                       "kept as NEW.DAT.px8."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Drive d: the PX-8 had not finished erasing or renaming BIG.BIN; the "
                       "folder keeps it as it was."),
              std::string::npos)
        << out;
}

TEST_F(FolderSync, WritehstSavesAFileWhoseLastEntryIsFull) {
    put("a", {});
    ASSERT_NE(open(), nullptr);
    Px8 px8{volume()};
    // 32 KB fill one entry exactly; a block written beside, listed by no
    // entry, could belong to an entry still to come.
    std::vector<RecordWrite> writes = px8.changes(px8.write("full.dat", pattern(32768, 4)));
    writes.insert(writes.begin(), {256 + 16 * 100, Bytes(128, 0x11)}); // block 100
    send(writes);
    EXPECT_FALSE(exists("FULL.DAT"));
    dyrex_test::CaptureStdout();
    EXPECT_EQ(fold_flush(fp), 1);
    out = dyrex_test::GetCapturedStdout();
    EXPECT_EQ(bytes("FULL.DAT"), pattern(32768, 4));
}

TEST_F(FolderSync, ASecondServerOfTheFolderIsRefusedUnlessBothOnlyRead) {
    ASSERT_NE(open(), nullptr);
    char why[160];
    EXPECT_EQ(fold_open(dir.c_str(), 1, 'e', 0, why, sizeof why), nullptr);
    EXPECT_STREQ(why, "a folder that another program holds (its lock is taken)");
    EXPECT_EQ(fold_open(dir.c_str(), 0, 'e', 0, why, sizeof why), nullptr);
    close();
    ASSERT_NE(open(false), nullptr);
    FoldVol* second = fold_open(dir.c_str(), 0, 'e', 0, why, sizeof why);
    ASSERT_NE(second, nullptr) << why;
    EXPECT_EQ(fold_close(second), 1);
}

TEST_F(FolderSync, ResetReadsTheFolderAgainOnlyWhenItChanged) {
    put("notes.txt", pattern(300, 1));
    ASSERT_NE(open(), nullptr);
    // A record of the system area lives only in the volume: it stays while
    // the folder is unchanged, and goes when the volume is built again.
    const Bytes record(128, 0x42);
    ASSERT_EQ(fold_put(fp, 0, record.data(), record.size()), 1);
    ASSERT_EQ(fold_reload(fp), 1);
    Bytes now = volume();
    EXPECT_EQ(Bytes(now.begin(), now.begin() + 128), record);
    EXPECT_EQ(cpm_files().size(), 1u);

    put("added.txt", pattern(77, 3));
    ASSERT_EQ(fold_reload(fp), 1);
    now = volume();
    EXPECT_EQ(Bytes(now.begin(), now.begin() + 128), Bytes(128, 0xE5));
    const auto files = cpm_files();
    ASSERT_EQ(files.count("ADDED.TXT"), 1u);
    EXPECT_EQ(files.at("ADDED.TXT"), padded(pattern(77, 3)));
}

TEST_F(FolderSync, AFileOfAnotherUserAreaIsSavedAndSaidSo) {
    ASSERT_NE(open(), nullptr);
    Px8 px8{volume()};
    send(px8.changes(px8.write("other.txt", pattern(200, 5), 3)));
    EXPECT_EQ(bytes("OTHER.TXT"), padded(pattern(200, 5)));
    EXPECT_NE(out.find("Drive d: OTHER.TXT of user area 3 is kept in the folder as OTHER.TXT; "
                       "the folder is read into user area 0."),
              std::string::npos)
        << out;
}

} // namespace
