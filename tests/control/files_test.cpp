// The files inside the library's entries through the API: new blank
// images, CP/M files put, listed, got, erased and checked in images and in
// folders (one no drive serves, and one a drive serves, through the fake
// drive server's folder change), and every refusal leaving the library as
// it was, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "api_fixture.h"
#include "d88_maker.h"
#include "platform/lock.h"

namespace {

namespace fs = std::filesystem;

// Works on files inside library entries over HTTP and compares the answers with the bytes on disk.
// The helpers write() and read() go round the server to the library folder, blank() makes images
// through the API, and serve() tells the fake drive server that a drive has an entry mounted.
// Tests of refusals take a snapshot with library() once their setup is done and compare it after
// the requests. Images and unserved folders are worked on directly, while changes to a served
// folder travel as a command to the fake, which runs the attached work on its own thread.
constexpr long SYSTEM = 32768; // the system tracks before the directory

// A CP/M text of lines as the volume holds it: CR LF, a Ctrl-Z, the last
// record filled with Ctrl-Z.
std::string cpm_text(const std::string& crlf) {
    std::string text = crlf + '\x1a';
    // The outer remainder keeps a text that already ends on a record boundary from gaining a whole
    // extra record. For "hi\r\nthere\r\n", 11 bytes and the Ctrl-Z make 12, so 116 more are added;
    // a text of 127 bytes gets its one Ctrl-Z and no filling.
    text.append((128 - text.size() % 128) % 128, '\x1a');
    return text;
}

class FilesApi : public control_test::ApiTest {
  protected:
    void write(const std::string& name, const std::string& bytes) {
        // Makes the folder on the way, so writing "work/a.txt" is enough to create the library
        // entry work.
        fs::create_directories((fs::path(root_) / name).parent_path());
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before the next request.
        std::ofstream(fs::path(root_) / name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        const fs::path path = fs::path(root_) / name;
        // A missing file makes file_size throw, which fails the test instead of comparing an empty
        // string.
        std::string bytes(fs::file_size(path), '\0');
        std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }
    // Every file under the library, hidden ones too, with its bytes.
    std::map<std::string, std::string> library() const {
        // Keyed by relative path and sorted, so two snapshots compare equal whatever order the
        // file system lists entries in.
        std::map<std::string, std::string> seen;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            const std::string name = fs::relative(entry.path(), root_).generic_string();
            // A folder gets a fixed mark in place of bytes, so that even an empty folder appearing
            // or vanishing shows as a difference.
            seen[name] = entry.is_directory() ? "<folder>" : read(name);
        }
        return seen;
    }
    // A new blank flat image NAME, made through the API.
    void blank(const std::string& name) {
        // The name goes into the JSON unescaped, so it must hold no quotes or backslashes.
        const auto made = call("POST", "/api/library", R"({"name": ")" + name + R"(", "kind": "flat"})");
        // A fatal failure here leaves only this helper; the calling test carries on.
        ASSERT_EQ(made.status, 201) << made.body;
    }
    void serve(char letter, control::MediumKind kind, const std::string& name) {
        control::DriveView drive;
        drive.letter = letter;
        drive.kind = kind;
        // The host path matters for folders: the fake hands it to the work of a folder change as
        // the place to run in. The letter must be d to g, as the fake has no other drives.
        drive.name = (fs::path(root_) / name).string();
        drive.library_name = name;
        backend_.set_drive(drive);
    }
};

TEST_F(FilesApi, MakesBlankImagesOfBothKinds) {
    // Without a kind, the image is a flat one.
    const auto flat = call("POST", "/api/library", R"({"name": "a.img"})");
    EXPECT_EQ(flat.status, 201);
    EXPECT_EQ(flat.body, R"({"kind":"flat","mounted":[],"name":"a.img","size":327680})" "\n");
    const auto d88 = call("POST", "/api/library", R"({"name": "b.d88", "kind": "d88"})");
    EXPECT_EQ(d88.status, 201);
    EXPECT_NE(d88.body.find(R"("kind":"d88")"), std::string::npos) << d88.body;
    EXPECT_EQ(read("a.img"), std::string(327680, '\xe5'));
    for (const char* name : {"a.img", "b.d88"}) {
        // The capacity is 143 blocks of 2048 bytes, 292864. The 327680 bytes less 32768 of system
        // tracks leave 144 blocks, and the remaining one is not available to files.
        const auto list = call("GET", std::string("/api/library/") + name + "/files");
        EXPECT_EQ(list.body, R"({"capacity":292864,"files":[],"free":292864,"mounted":null})" "\n") << name;
    }
    const auto before = library();
    // A name in use is refused even for another kind of image; the next two requests fail on the
    // kind and on the name.
    EXPECT_EQ(call("POST", "/api/library", R"({"name": "a.img", "kind": "d88"})").status, 409);
    EXPECT_EQ(call("POST", "/api/library", R"({"name": "c.img", "kind": "hfe"})").status, 400);
    EXPECT_EQ(call("POST", "/api/library", R"({"name": "../c.img"})").status, 400);
    // Compared as a bool, since EXPECT_EQ would print whole disk images on a failure.
    EXPECT_TRUE(library() == before);
}

// Put, list, get (as bytes and as text), replace, erase and check, in a flat
// and in a D88 image.
TEST_F(FilesApi, PutsListsGetsAndErasesFilesInImages) {
    blank("a.img");
    ASSERT_EQ(call("POST", "/api/library", R"({"name": "b.d88", "kind": "d88"})").status, 201);
    // Multiplying by 7 runs through all 256 byte values, Ctrl-Z among them, so a get that stopped
    // at a Ctrl-Z would be caught. Neighbouring records differ, so swapping them would show as
    // well.
    std::string program(3000, '\0');
    for (std::size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<char>(i * 7);
    for (const std::string image : {"a.img", "b.d88"}) {
        const std::string files = "/api/library/" + image + "/files/";
        // The lower-case name is stored in capitals. With text=1 the line ends become CR LF and a
        // Ctrl-Z is added: 12 bytes, which fill one record of 128.
        const auto text = call("PUT", files + "hello.txt?text=1", "hi\nthere\n");
        EXPECT_EQ(text.status, 201) << text.body;
        EXPECT_EQ(text.body, R"({"file":{"archive":false,"name":"HELLO.TXT","read_only":false,"records":1,)"
                             R"("size":128,"system":false,"user":0}})" "\n");
        EXPECT_EQ(call("PUT", files + "PROG.COM?user=3", program).status, 201);

        const auto list = call("GET", "/api/library/" + image + "/files");
        // The 3000 bytes round up to 24 records, 3072 bytes. Space goes by 2048-byte blocks: one
        // for HELLO.TXT and two for PROG.COM leave 292864 - 6144 = 286720 free.
        EXPECT_EQ(list.body, R"({"capacity":292864,"files":[)"
                             R"({"archive":false,"name":"HELLO.TXT","read_only":false,"records":1,"size":128,"system":false,"user":0},)"
                             R"({"archive":false,"name":"PROG.COM","read_only":false,"records":24,"size":3072,"system":false,"user":3}],)"
                             R"("free":286720,"mounted":null})" "\n")
            << image;
        EXPECT_EQ(call("GET", files + "HELLO.TXT?text=1").body, "hi\nthere\n");
        EXPECT_EQ(call("GET", files + "HELLO.TXT").body, cpm_text("hi\r\nthere\r\n"));
        const auto got = call("GET", files + "PROG.COM?user=3");
        EXPECT_EQ(got.headers.at("content-type"), "application/octet-stream");
        // CP/M keeps lengths in whole records, so the 72 bytes that fill up the last one come back
        // too.
        EXPECT_TRUE(got.body == program + std::string(72, '\0')) << image;
        EXPECT_EQ(call("GET", files + "PROG.COM").status, 404); // user area 0 has none

        // Replacing answers 200 where a new file gets 201. Without text=1 the rest of the record
        // is filled with zeros, not Ctrl-Z.
        EXPECT_EQ(call("PUT", files + "HELLO.TXT?replace=1", "new").status, 200);
        EXPECT_EQ(call("GET", files + "HELLO.TXT").body, std::string("new") + std::string(125, '\0'));
        EXPECT_EQ(call("DELETE", files + "PROG.COM?user=3").status, 200);
        const auto left = call("GET", "/api/library/" + image + "/files");
        EXPECT_EQ(left.body.find("PROG.COM"), std::string::npos) << left.body;
        // Just HELLO.TXT's single block is taken now, so erasing gave back both blocks of
        // PROG.COM: 292864 - 2048 = 290816.
        EXPECT_NE(left.body.find(R"("free":290816)"), std::string::npos) << left.body;
        const auto checked = call("POST", "/api/library/" + image + "/check");
        EXPECT_EQ(checked.body, R"({"ok":true,"problems":[],"summary":"The CP/M directory of )" + image +
                                    R"( has no problems."})" "\n");
    }
}

TEST_F(FilesApi, CheckNamesTheProblemsOfADamagedDirectory) {
    std::string disk(327680, '\xe5');
    // A directory entry of 32 bytes: user 0, the name padded to 8 and 3 characters, the extent
    // bytes, a count of 0x10 records, then 16 block numbers. The lengths are given because the
    // literals contain zero bytes, at which a plain conversion would stop. Block 0xC8 is 200,
    // beyond the 144 blocks after the system tracks.
    const std::string entry = std::string("\0BAD     COM\0\0\0\x10", 16) + std::string("\xc8\x02", 2) + std::string(14, '\0');
    disk.replace(SYSTEM, 32, entry); // block 0xC8 lies past the volume
    // This second entry claims block 2, which BAD.COM lists already, so the check reports the
    // block as allocated twice.
    disk.replace(SYSTEM + 32, 32, std::string("\0TWO     COM\0\0\0\x10\x02", 17) + std::string(15, '\0'));
    write("bad.img", disk);
    const auto checked = call("POST", "/api/library/bad.img/check");
    // Finding problems still counts as a successful check; the verdict is in the body's ok field.
    EXPECT_EQ(checked.status, 200);
    EXPECT_NE(checked.body.find(R"("ok":false)"), std::string::npos) << checked.body;
    EXPECT_NE(checked.body.find("Block 0xc8 out of range in file BAD.COM extent 0."), std::string::npos) << checked.body;
    EXPECT_NE(checked.body.find("Block 0x2 multiply allocated in file TWO.COM"), std::string::npos) << checked.body;
    EXPECT_EQ(read("bad.img"), disk);
}

// Every refusal, each answered with its error and leaving every file of the
// library as it was.
TEST_F(FilesApi, RefusesAndChangesNothing) {
    blank("disk.img");
    ASSERT_EQ(call("PUT", "/api/library/disk.img/files/HAVE.COM", "x").status, 201);
    blank("full.img");
    // 142 of the 143 blocks taken, 2 KB left.
    ASSERT_EQ(call("PUT", "/api/library/full.img/files/BIG.COM", std::string(142 * 2048, 'b')).status, 201);
    blank("served.img");
    serve('d', control::MediumKind::flat, "served.img");
    blank("held.img");
    // A D88 image with its protect flag set must refuse changes, though the host file itself can
    // be written.
    d88test::Layout protect;
    protect.protect = true;
    const auto locked = d88test::make_d88(d88test::Bytes(327680, 0xe5), protect).bytes;
    write("locked.d88", std::string(locked.begin(), locked.end()));
    write("junk.img", std::string(1000, 'j'));
    write("work/a.txt", "a\n");
    write("work/kept.txt", "k\n");
    // Its owner took away the right to write it: the folder keeps it as it is.
    fs::permissions(fs::path(root_) / "work/kept.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Takes 141 of the 143 blocks and leaves 4096 bytes, so the 4097 bytes put there later are one
    // too many.
    write("folder/big.com", std::string(141 * 2048, 'b'));
    std::FILE* held = nullptr;
    // The hold lasts until the stream is closed after the loop, so the table's requests for
    // held.img all meet it.
    ASSERT_EQ(img_hold_name((fs::path(root_) / "held.img").string().c_str(), &held), 1);
    struct Case {
        const char* method;
        std::string target;
        std::string body;
        int status;
        const char* error;
    };
    // The 1100 newlines become 2200 bytes of CR LF and a Ctrl-Z, over the 2048 left in full.img:
    // room must be judged after the conversion.
    const std::string lines(1100, '\n'); // one block of host text, two as CP/M text
    // Escapes in targets are decoded before names are checked, so %2A counts as an asterisk and
    // ..%2Fx as a path. Replacing BIG.COM with two blocks fails although the old file has 142,
    // because the new file must fit beside the old one. Putting is refused at user 16 and getting
    // at 32, and a folder refuses user 1.
    const Case cases[] = {
        {"PUT", "/api/library/disk.img/files/HAVE.COM", "y", 409, "exists"},
        {"PUT", "/api/library/disk.img/files/have.com", "y", 409, "exists"},
        {"PUT", "/api/library/disk.img/files/A%2AB.COM", "y", 400, "cpm-name"},
        {"PUT", "/api/library/disk.img/files/TOOLONGNA.COM", "y", 400, "cpm-name"},
        {"PUT", "/api/library/disk.img/files/A.B.C", "y", 400, "cpm-name"},
        {"PUT", "/api/library/disk.img/files/A.COMX", "y", 400, "cpm-name"},
        {"PUT", "/api/library/disk.img/files/BAD%3C.COM", "y", 400, "cpm-name"},
        {"PUT", "/api/library/disk.img/files/A%20B.COM", "y", 400, "cpm-name"},
        {"PUT", "/api/library/disk.img/files/.COM", "y", 400, "cpm-name"},
        {"PUT", "/api/library/disk.img/files/NEW.COM?user=16", "y", 400, "user"},
        {"GET", "/api/library/disk.img/files/HAVE.COM?user=32", "", 400, "user"},
        {"GET", "/api/library/disk.img/files/HAVE.COM?user=-1", "", 400, "user"},
        {"GET", "/api/library/disk.img/files/GONE.COM", "", 404, "not-found"},
        {"DELETE", "/api/library/disk.img/files/GONE.COM", "", 404, "not-found"},
        {"DELETE", "/api/library/disk.img/files/HAVE.COM?user=1", "", 404, "not-found"},
        {"PUT", "/api/library/full.img/files/MORE.COM", std::string(2049, 'm'), 507, "full"},
        {"PUT", "/api/library/full.img/files/BIG.COM?replace=1", std::string(4096, 'm'), 507, "full"},
        {"PUT", "/api/library/full.img/files/LINES.TXT?text=1", lines, 507, "full"},
        {"GET", "/api/library/served.img/files", "", 409, "mounted"},
        {"PUT", "/api/library/served.img/files/NEW.COM", "y", 409, "mounted"},
        {"GET", "/api/library/held.img/files", "", 409, "held"},
        {"PUT", "/api/library/held.img/files/NEW.COM", "y", 409, "held"},
        {"PUT", "/api/library/locked.d88/files/NEW.COM", "y", 409, "read-only"},
        {"GET", "/api/library/junk.img/files", "", 422, "format"},
        {"GET", "/api/library/gone.img/files", "", 404, "not-found"},
        {"GET", "/api/library/..%2Fx/files", "", 400, "name"},
        {"POST", "/api/library/disk.img/files", "", 405, "method"},
        {"GET", "/api/library/disk.img/check", "", 405, "method"},
        {"PUT", "/api/library/work/files/B.TXT?user=1", "y", 400, "user"},
        {"PUT", "/api/library/work/files/A.TXT", "y", 409, "exists"},
        {"PUT", "/api/library/work/files/KEPT.TXT?replace=1", "y", 409, "read-only"},
        {"DELETE", "/api/library/work/files/KEPT.TXT", "", 409, "read-only"},
        {"PUT", "/api/library/folder/files/MORE.COM", std::string(4097, 'm'), 507, "full"},
    };
    // Taken after the whole setup, so that only what the refused requests do can make a
    // difference.
    const auto before = library();
    for (const Case& c : cases) {
        const auto answer = call(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << ": " << answer.body;
        EXPECT_NE(answer.body.find(std::string(R"("error":")") + c.error + "\""), std::string::npos)
            << c.target << ": " << answer.body;
        // Compared inside the loop, so the first failure names the request that changed something.
        EXPECT_TRUE(library() == before) << c.method << " " << c.target;
    }
    std::fclose(held);
    // The put that was refused above now succeeds, which shows that the hold alone stood in its
    // way.
    EXPECT_EQ(call("PUT", "/api/library/held.img/files/NEW.COM", "y").status, 201);
}

// A folder that no drive serves: its host files as the folder drive serves
// them, and changes that reach it by the drive's rules.
TEST_F(FilesApi, WorksOnTheFilesOfAFolder) {
    write("work/notes.txt", "a\nb\n");
    write("work/prog.com", std::string(100, 'p'));
    write("work/.hidden", "h");
    const auto list = call("GET", "/api/library/work/files");
    // The hidden file is not listed. Both others are shorter than a record but take a block each:
    // 292864 - 4096 = 288768.
    EXPECT_EQ(list.body, R"({"capacity":292864,"files":[)"
                         R"({"archive":false,"name":"NOTES.TXT","read_only":false,"records":1,"size":128,"system":false,"user":0},)"
                         R"({"archive":false,"name":"PROG.COM","read_only":false,"records":1,"size":128,"system":false,"user":0}],)"
                         R"("free":288768,"mounted":null})" "\n");
    EXPECT_EQ(call("GET", "/api/library/work/files/NOTES.TXT?text=1").body, "a\nb\n");
    // A host file that ends within a record is filled up with Ctrl-Z when it is read, here with 28
    // of them.
    EXPECT_EQ(call("GET", "/api/library/work/files/prog.com").body, std::string(100, 'p') + std::string(28, '\x1a'));

    EXPECT_EQ(call("PUT", "/api/library/work/files/NEW.TXT?text=1", "x\ny\n").status, 201);
    // The host file holds the CP/M form, with CR LF and the filling, not the text as it was sent.
    EXPECT_EQ(read("work/NEW.TXT"), cpm_text("x\r\ny\r\n"));
    EXPECT_EQ(call("DELETE", "/api/library/work/files/PROG.COM").status, 200);
    EXPECT_FALSE(fs::exists(fs::path(root_) / "work/prog.com"));
    EXPECT_EQ(read("work/.dyrex-erased/prog.com"), std::string(100, 'p')); // moved aside, not deleted
    EXPECT_EQ(call("PUT", "/api/library/work/files/NOTES.TXT?replace=1", "c").status, 200);
    // The replacement keeps the host file's lower-case name, though the request used capitals.
    EXPECT_EQ(read("work/notes.txt"), std::string("c") + std::string(127, '\0'));
    EXPECT_EQ(read("work/.dyrex-erased/notes.txt"), "a\nb\n");
    EXPECT_EQ(read("work/.hidden"), "h");
    const auto checked = call("POST", "/api/library/work/check");
    EXPECT_NE(checked.body.find(R"("ok":true)"), std::string::npos) << checked.body;
    // Looking from position 0 for a result of npos tests that no entry's name starts with the
    // prefix, so no working files remain beside the library's entries.
    for (const auto& entry : fs::directory_iterator(root_))
        EXPECT_EQ(entry.path().filename().string().rfind(".files-", 0), std::string::npos) << "left behind";
}

TEST_F(FilesApi, RefusesAFolderThatAnotherProgramHolds) {
    write("work/a.txt", "a\n");
    char why[200];
    std::FILE* held = hold_folder((fs::path(root_) / "work").string().c_str(), 1, why, sizeof why);
    ASSERT_NE(held, nullptr) << why;
    // Taken with the hold already on, so whatever holding the folder may itself leave there is in
    // both snapshots.
    const auto before = library();
    const auto answer = call("PUT", "/api/library/work/files/B.TXT", "b");
    EXPECT_EQ(answer.status, 409) << answer.body;
    EXPECT_NE(answer.body.find(R"("error":"held")"), std::string::npos) << answer.body;
    // Even a listing is refused while another holder has the folder.
    EXPECT_EQ(call("GET", "/api/library/work/files").status, 409);
    EXPECT_TRUE(library() == before);
    (void)release_folder(held);
}

// A folder a drive serves is changed by that drive's loop: a folder change
// whose work runs in the drive's folder and says whether it changed
// anything (the loop then sets the drive's write guard).
TEST_F(FilesApi, ChangesAServedFolderThroughItsDrive) {
    write("work/a.txt", "a\n");
    serve('e', control::MediumKind::folder, "work");
    const auto put = call("PUT", "/api/library/work/files/B.COM", "b");
    EXPECT_EQ(put.status, 201) << put.body;
    // The file is really written, because the fake runs the command's work in the folder that
    // serve() gave the drive.
    EXPECT_EQ(read("work/B.COM"), std::string("b") + std::string(127, '\0'));
    const auto list = call("GET", "/api/library/work/files");
    EXPECT_NE(list.body.find(R"("mounted":"e")"), std::string::npos) << list.body;
    EXPECT_NE(list.body.find(R"("name":"B.COM")"), std::string::npos) << list.body;
    EXPECT_EQ(call("PUT", "/api/library/work/files/B.COM", "c").status, 409); // exists

    const auto commands = backend_.commands();
    // Two puts and one listing: reading a served folder goes through the drive as well.
    ASSERT_EQ(commands.size(), 3U);
    for (const auto& command : commands) {
        EXPECT_EQ(command.action, control::DriveAction::folder_change);
        EXPECT_EQ(command.letter, 'e');
    }
    // The fake stores each result before it calls done, so once the three answers are in, the
    // results are complete.
    const auto results = backend_.work_results();
    ASSERT_EQ(results.size(), 3U);
    EXPECT_TRUE(results[0].done);  // changed: the guard goes on
    EXPECT_FALSE(results[1].done); // a listing changes nothing
    EXPECT_FALSE(results[2].done);
    EXPECT_EQ(results[2].error, "exists");

    // The loop's own refusal (the PX-8 is writing) comes back as it is, and
    // the work does not run.
    backend_.answer_with(control::CommandResult{false, 409, "busy", "The PX-8 wrote to drive E: 300 ms ago.", {}});
    const auto before = library();
    // The file a.txt exists and would be moved aside if the work ran, so an unchanged library
    // proves that it did not.
    const auto busy = call("DELETE", "/api/library/work/files/A.TXT");
    EXPECT_EQ(busy.status, 409);
    EXPECT_NE(busy.body.find(R"("error":"busy")"), std::string::npos) << busy.body;
    EXPECT_TRUE(library() == before);
}

} // namespace
