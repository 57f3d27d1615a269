// dyrexctl as a user runs it: each command's request as the server sees it
// and the output it prints, the token rules, the errors (a server that is
// not there, a refusal, bad usage) and the escaping of names from outside.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "ctl_program.h"
#include "http_client.h"

namespace {

using ctl_test::CtlFixture;

// Runs dyrexctl as a separate process and checks its exit status, its two output streams and what
// reached the server or the library folder. Every test starts from a fresh fixture whose server
// and fake backend live in the test's own process, so a test sets drives on backend before a run
// and reads the recorded commands after it. The expected statuses are 0 for success, 1 for a
// refusal, 2 for bad usage, 3 for a server that cannot be reached or goes away, and 4 for a
// damaged directory. This size must agree with the 327680 that the expected texts spell out.
constexpr std::size_t flat_size = 327680;

// The stream is closed on return, so the bytes are in the file before a dyrexctl started
// afterwards opens it. An existing file is replaced whole.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected contents
// fails instead of throwing.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// CP/M marks an unused directory entry with 0xe5 in its first byte, so the default fill is an
// image with an empty directory. Other fills serve to tell two images apart.
std::string flat_image(char fill = '\xe5') {
    return std::string(flat_size, fill);
}

using Ctl = CtlFixture;

TEST_F(Ctl, StatusPrintsTheDrivesAndJsonAsItCame) {
    control::DriveView drive;
    drive.letter = 'e';
    drive.kind = control::MediumKind::d88;
    drive.read_only = true;
    drive.library_name = "games.d88";
    backend.set_drive(drive);
    // The same view is reused for F:, so the fields left over from E: have to be set again. With
    // library_name empty, the table shows name instead.
    drive.letter = 'f';
    drive.kind = control::MediumKind::folder;
    drive.read_only = false;
    drive.library_name = "";
    drive.name = "/home/px8/work";
    backend.set_drive(drive);

    const auto ran = ctl({"status"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    EXPECT_NE(ran.out.find("DRIVE  KIND    NAME"), std::string::npos) << ran.out;
    // D: was never set and still gets its row. The name column is as wide as its longest entry:
    // /home/px8/work has 14 characters and games.d88 has 9, hence 5 spaces of padding plus the 2
    // between columns in the E: row.
    EXPECT_NE(ran.out.find("D:     empty   -  "), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("E:     D88     games.d88       read-only"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("F:     folder  /home/px8/work  writable"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("0 exchanges with the PX-8, 0 commands run."), std::string::npos) << ran.out;

    const auto json = ctl({"status", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    control_test::HttpRequest request;
    // The comparison is with a second answer, fetched directly, so it relies on the server's state
    // staying the same between the two requests.
    EXPECT_EQ(json.out, control_test::exchange(server->port(), request).body);
}

// A name with an escape sequence (one that would retitle the terminal) and
// a byte that is not UTF-8 reach the terminal escaped, in the table and in
// an event alike.
TEST_F(Ctl, NamesFromTheServerAreEscaped) {
    control::DriveView drive;
    drive.letter = 'd';
    drive.kind = control::MediumKind::flat;
    // The literal is split after \x07 because the B would otherwise be read as a further hex
    // digit. The 13 counts every byte, from the A to the \xff.
    drive.name = std::string("A\x1b]0;owned\x07" "B\xff", 13);
    backend.set_drive(drive);
    const auto ran = ctl({"status"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Missing raw bytes alone would also fit a name that was dropped or cut, so the escaped form
    // is looked for as well.
    EXPECT_EQ(ran.out.find('\x1b'), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find('\x07'), std::string::npos) << ran.out;
    // The server sends the byte that is not UTF-8 as U+FFFD.
    EXPECT_NE(ran.out.find("A\\x1b]0;owned\\x07B\xef\xbf\xbd"), std::string::npos) << ran.out;
}

TEST_F(Ctl, DriveCommandsReachTheServerAsAsked) {
    // The control server checks a mount's name against the library itself, so the image must exist
    // for the mount to get as far as the backend.
    write_file(library + "/work.img", flat_image());
    struct Case {
        std::vector<std::string> words;
        control::DriveAction action;
        char letter;
        bool flag; // read_only, force or protect
        const char* says;
    };
    // The fake backend records a command without changing the drive, so even a mount is followed
    // by "is empty": the printed line tells the state in the server's answer, not what was asked
    // for. The words also vary the drive's spelling (D:, e, d:, F) and put an option before the
    // letter, while the server must get a lower-case letter.
    const Case cases[] = {
        {{"mount", "D:", "work.img", "--read-only"}, control::DriveAction::mount, 'd', true, "D: is empty."},
        {{"mount", "e", "work.img"}, control::DriveAction::mount, 'e', false, "E: is empty."},
        {{"eject", "--force", "g"}, control::DriveAction::eject, 'g', true, "G: is empty."},
        {{"eject", "d:"}, control::DriveAction::eject, 'd', false, "D: is empty."},
        {{"protect", "F", "on"}, control::DriveAction::protect, 'f', true, "F: is empty."},
        {{"protect", "f:", "off"}, control::DriveAction::protect, 'f', false, "F: is empty."},
    };
    std::size_t sent = 0;
    for (const Case& c : cases) {
        const auto ran = ctl(c.words);
        ASSERT_EQ(ran.status, 0) << c.words[0] << ": " << ran.err;
        EXPECT_EQ(ran.out, std::string(c.says) + "\n");
        const auto commands = backend.commands();
        // The count must grow by exactly one with each run, so a command sent twice fails here, as
        // does one not sent. After the third case, for instance, three commands must be on record.
        ASSERT_EQ(commands.size(), ++sent) << c.words[0];
        const auto& got = commands.back();
        EXPECT_EQ(got.action, c.action) << c.words[0];
        EXPECT_EQ(got.letter, c.letter) << c.words[0];
        // Each action carries its switch in a field of its own, so the one to compare with c.flag
        // depends on the action.
        const bool flag = c.action == control::DriveAction::mount   ? got.read_only
                          : c.action == control::DriveAction::eject ? got.force
                                                                    : got.protect;
        EXPECT_EQ(flag, c.flag) << c.words[0] << " " << c.words[1];
        if (c.action == control::DriveAction::mount) {
            EXPECT_EQ(got.name, "work.img");
        }
    }
}

// What the drive left: the drive as the server's answer shows it, and the
// write guard in the words the PX-8's user acts on.
TEST_F(Ctl, MountSaysWhatTheDriveServes) {
    write_file(library + "/work.img", flat_image());
    control::DriveView drive;
    drive.letter = 'd';
    drive.kind = control::MediumKind::flat;
    drive.library_name = "work.img";
    drive.read_only = true;
    // The mount does not alter the fake's drives, so the state that the answer will show is set up
    // before the run.
    backend.set_drive(drive);
    const auto ran = ctl({"mount", "d", "work.img", "--read-only"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "D: serves work.img (flat, read-only).\n");
}

TEST_F(Ctl, ARefusalIsTheServersMessageAndStatusOne) {
    write_file(library + "/work.img", flat_image());
    // The reply is fixed in advance. The exact comparison of ran.err below means that the message
    // is printed alone after the program's name, without the 409 or the word busy.
    backend.answer_with({false, 409, "busy", "The PX-8 wrote to D: a moment ago; eject it with force, or wait.", {}});
    const auto ran = ctl({"eject", "d"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "dyrexctl: The PX-8 wrote to D: a moment ago; eject it with force, or wait.\n");

    // Refused by the control server itself: a name that is not in the library.
    const auto missing = ctl({"mount", "d", "nothing.img"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nothing.img"), std::string::npos) << missing.err;
    // The refused eject did reach the backend and is the one command counted. The mount of the
    // missing name was stopped before it, or there would be two.
    EXPECT_EQ(backend.commands().size(), 1U);
}

TEST_F(Ctl, BadUsageIsStatusTwoAndSendsNothing) {
    struct Case {
        std::vector<std::string> words;
        const char* says;
    };
    // The two user numbers are each one past their limit: get takes 0 to 31, so 32 fails, and put
    // takes 0 to 15, so 16 fails although get would accept it. The empty word list still runs with
    // --control and its value, so what is missing there is the command and not the address.
    const Case cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "There is no command frobnicate"},
        {{"mount", "d"}, "usage: dyrexctl mount DRIVE NAME [--read-only]"},
        {{"mount", "h", "work.img"}, "There is no drive h; the drives are D: to G:"},
        {{"mount", "dd", "work.img"}, "There is no drive dd"},
        {{"protect", "d", "maybe"}, "protect takes on or off, not maybe."},
        {{"eject", "d", "--read-only"}, "--read-only does not go with eject."},
        {{"status", "--bogus"}, "unknown option --bogus."},
        {{"get", "disk.img", "FOO.COM", "-u", "32"}, "user number 32 is not in 0 to 31."},
        {{"put", "disk.img", "foo.com", "-u", "16"}, "put stores files in user areas 0 to 15 only."},
        {{"status", "extra"}, "usage: dyrexctl status"},
    };
    for (const Case& c : cases) {
        const auto ran = ctl(c.words);
        EXPECT_EQ(ran.status, 2) << ran.err;
        EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
        EXPECT_EQ(ran.out, "");
    }
    EXPECT_TRUE(backend.commands().empty());
    // This uses bare because ctl would put the server's valid address in front.
    const auto address = bare({"--control", "8088x", "status"});
    EXPECT_EQ(address.status, 2);
    EXPECT_NE(address.err.find("The control address 8088x "), std::string::npos) << address.err;
}

TEST_F(Ctl, AServerThatIsNotThereIsStatusThree) {
    const std::string gone = port;
    // Stopping the server leaves the fixture's port string as it was, so ctl still names the port
    // that nobody serves any more.
    server->stop();
    const auto ran = ctl({"status"});
    EXPECT_EQ(ran.status, 3);
    EXPECT_NE(ran.err.find("Cannot reach dyrex at 127.0.0.1:" + gone + " ("), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("Start dyrex with --control 127.0.0.1:" + gone), std::string::npos) << ran.err;
    // The address from the environment, and the default one in the message.
    const auto from_env = bare({"library"}, {{"DYREX_CONTROL", "127.0.0.1:" + gone}});
    EXPECT_EQ(from_env.status, 3);
    EXPECT_NE(from_env.err.find("127.0.0.1:" + gone), std::string::npos) << from_env.err;
}

TEST_F(Ctl, TheAddressMayComeFromTheEnvironment) {
    const auto ran = bare({"status"}, {{"DYREX_CONTROL", "127.0.0.1:" + port}});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // --control wins over the environment.
    const auto both = ctl({"status"}, {{"DYREX_CONTROL", "127.0.0.1:1"}});
    // Had the environment won, the run would have gone to port 1 instead of the fixture's server.
    EXPECT_EQ(both.status, 0) << both.err;
}

// The token: --token-file, else $DYREX_TOKEN, else control.token in the
// state folder; the first one found is sent, right or wrong.
TEST_F(Ctl, TheTokenComesFromTheFileTheEnvironmentOrTheStateFolder) {
    // Restarts the server with a token required. Its state folder is the dyrex folder below the
    // XDG_STATE_HOME that launch sets, so dyrexctl finds the server's token file there without
    // being told.
    control::ControlConfig config;
    config.require_token = true;
    config.state_dir = home + "/state/dyrex";
    start(config);
    std::string token = read_file(server->token_path());
    // The file ends the token with a newline, which has to go before the token can be passed in an
    // environment variable.
    token = token.substr(0, token.find('\n'));
    ASSERT_EQ(token.size(), 64U);
    write_file(home + "/given.token", token + "\n");
    write_file(home + "/wrong.token", std::string(64, '0'));
    // Both wrong tokens are 64 characters long like the real one, so their length cannot be what
    // gets them refused.
    const std::string wrong(64, '1');

    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::map<std::string, std::string> env;
        int status;
    };
    // Setting XDG_STATE_HOME to home hides the server's token file, since no dyrex folder lies
    // directly below home. A success there must come from the source under test. The two cases
    // that expect 1 with a wrong token leave the good file in reach: falling back to it, or trying
    // it second, would give 0 and fail the test.
    const Case cases[] = {
        {"the state folder's file", {"status"}, {}, 0},
        {"--token-file", {"--token-file", home + "/given.token", "status"}, {{"XDG_STATE_HOME", home}}, 0},
        {"$DYREX_TOKEN", {"status"}, {{"DYREX_TOKEN", token}, {"XDG_STATE_HOME", home}}, 0},
        {"--token-file before $DYREX_TOKEN", {"--token-file", home + "/given.token", "status"}, {{"DYREX_TOKEN", wrong}}, 0},
        {"$DYREX_TOKEN before the state folder", {"status"}, {{"DYREX_TOKEN", wrong}}, 1},
        {"--token-file before the state folder", {"--token-file", home + "/wrong.token", "status"}, {}, 1},
        {"none at all", {"status"}, {{"XDG_STATE_HOME", home}}, 1},
    };
    for (const Case& c : cases) {
        if (ctl_test::ctl_is_windows() && c.env.empty())
            continue; // the state folder of Windows is %LOCALAPPDATA%, wine's own
        const auto ran = ctl(c.words, c.env);
        EXPECT_EQ(ran.status, c.status) << c.what << ": " << ran.err;
        if (c.status == 1) {
            EXPECT_NE(ran.err.find("token"), std::string::npos) << c.what << ": " << ran.err;
        }
    }
    // A token file in the state folder that cannot be read is passed over,
    // and named when the server asks for a token.
    if (!ctl_test::ctl_is_windows()) {
        // A folder in the file's place cannot be read as a file by any account, whereas permission
        // bits would not stop root.
        std::filesystem::create_directories(home + "/other/dyrex/control.token");
        const auto unread = ctl({"status"}, {{"XDG_STATE_HOME", home + "/other"}});
        EXPECT_EQ(unread.status, 1);
        EXPECT_NE(unread.err.find("The token file " + home + "/other/dyrex/control.token cannot be read (it is a folder)"),
                  std::string::npos)
            << unread.err;
    }
    const auto missing = ctl({"--token-file", home + "/none.token", "status"});
    // A file named on the command line must be readable, so its absence is bad usage with status
    // 2, unlike the state folder's file, which is skipped.
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("Cannot read the token file " + home + "/none.token"), std::string::npos) << missing.err;
}

TEST_F(Ctl, LibraryUploadDownloadRenameDelete) {
    // The fill byte shows whose contents the library holds later on: 0x11 is this image and 0x22
    // is other.img.
    write_file(work + "/disk.img", flat_image('\x11'));
    auto ran = ctl({"upload", "disk.img"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Uploaded disk.img as disk.img (flat, 327680 bytes).\n");
    EXPECT_EQ(read_file(library + "/disk.img"), flat_image('\x11'));

    // Over an existing image only with --replace.
    write_file(work + "/other.img", flat_image('\x22'));
    ran = ctl({"upload", "other.img", "disk.img"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(read_file(library + "/disk.img"), flat_image('\x11'));
    ran = ctl({"upload", "other.img", "disk.img", "--replace"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(read_file(library + "/disk.img"), flat_image('\x22'));

    // Not an image: refused, nothing stored.
    write_file(work + "/short.img", "not a disk");
    ran = ctl({"upload", "short.img"});
    EXPECT_EQ(ran.status, 1);
    // The message has to name the size that an image should have, not just refuse the file.
    EXPECT_NE(ran.err.find("327680 bytes"), std::string::npos) << ran.err;
    EXPECT_FALSE(std::filesystem::exists(library + "/short.img"));

    control::DriveView drive;
    drive.letter = 'e';
    drive.kind = control::MediumKind::flat;
    drive.library_name = "disk.img";
    // The MOUNTED column comes from the drives: E: holds disk.img by library name, so the listing
    // shows E: beside it. The folder made next has neither a size nor a drive and gets dashes.
    backend.set_drive(drive);
    std::filesystem::create_directory(library + "/notes");
    ran = ctl({"library"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "NAME      KIND      SIZE  MOUNTED\n"
                       "disk.img  flat    327680  E:\n"
                       "notes     folder       -  -\n");
    drive.kind = control::MediumKind::empty;
    drive.library_name.clear();
    // E: is emptied again so that the rename and delete further down act on an image that no drive
    // holds.
    backend.set_drive(drive);

    ran = ctl({"download", "disk.img", "copy.img"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Downloaded disk.img into copy.img (327680 bytes).\n");
    EXPECT_EQ(read_file(work + "/copy.img"), flat_image('\x22'));
    // A host file is written over only with --replace.
    write_file(work + "/disk.img", "mine");
    ran = ctl({"download", "disk.img"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("exists already; give --replace"), std::string::npos) << ran.err;
    EXPECT_EQ(read_file(work + "/disk.img"), "mine");
    ASSERT_EQ(ctl({"download", "disk.img", "--replace"}).status, 0);
    EXPECT_EQ(read_file(work + "/disk.img"), flat_image('\x22'));

    ran = ctl({"rename", "disk.img", "work.img"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Renamed disk.img to work.img.\n");
    EXPECT_TRUE(std::filesystem::exists(library + "/work.img"));
    ran = ctl({"delete", "work.img"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Deleted work.img.\n");
    EXPECT_FALSE(std::filesystem::exists(library + "/work.img"));
    ran = ctl({"delete", "work.img"});
    EXPECT_EQ(ran.status, 1);
    std::error_code ec;
    // The leading dot in the search matters: disk.img itself is in this folder and does not
    // contain ".disk.img", while a leftover with that text inside its name is caught.
    for (const auto& entry : std::filesystem::directory_iterator(work, ec))
        EXPECT_EQ(entry.path().filename().string().find(".disk.img"), std::string::npos) << "a temporary file was left";
}

// get writes into the current folder under the CP/M name and nowhere else:
// a name that would lead out of it is refused before anything is asked.
TEST_F(Ctl, GetRefusesNamesThatLeaveTheFolder) {
    // The names cover a parent folder, a subfolder with either kind of slash, a drive prefix, a
    // wildcard and a control byte.
    const std::vector<std::string> names = {"../EVIL.COM", "SUB/FOO.COM", "..", "C:FOO.COM", "A\\B.COM", "*.COM",
                                            std::string("BEL\x07.COM")};
    for (const std::string& name : names) {
        const auto ran = ctl({"get", "disk.img", name});
        EXPECT_EQ(ran.status, 1) << name;
        // There is no disk.img in the library, so status 1 could also come from the missing image.
        // The wording shows that the name itself was refused.
        EXPECT_NE(ran.err.find("The name "), std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find('\x07'), std::string::npos) << "the name is echoed escaped";
    }
    // The working folder is the program's current folder, so nothing may appear in it. The first
    // name, ../EVIL.COM, would have landed one level up, in home, which is checked next.
    EXPECT_TRUE(std::filesystem::is_empty(work));
    EXPECT_FALSE(std::filesystem::exists(home + "/EVIL.COM"));
}

TEST_F(Ctl, EventsArePrintedAsTheyCome) {
    // The program is started in the background because bare would wait for it to end, and the
    // event stream stays open until the server stops.
    dyrex_test::Process events(launch(with_control({"events"})));
    control::ControlEvent read;
    read.kind = "request";
    read.drive = 'd';
    read.track = 4;
    read.sector = 1;
    read.result = 0;
    read.text = "READ";
    control::ControlEvent line;
    line.kind = "line";
    line.text = "checksum wrong\x1b[2J";
    // The text is searched for within the output, so pairs printed by repeated publishing do no
    // harm. The escape byte in the second event must come out as the four characters \x1b.
    const std::string wanted = "request D: READ track 4 sector 1, result 0\nline checksum wrong\\x1b[2J\n";
    // Events published before the client follows the stream are not its
    // own: publish, five times a second, until they come.
    auto next = std::chrono::steady_clock::now();
    const bool came = events.wait_for(
        [&] {
            if (ctl_test::without_cr(events.out).find(wanted) != std::string::npos)
                return true;
            // The first pair is published at once, since next starts as the current time. Moving
            // next on by 200 ms from its old value, and not from now, keeps the average rate
            // steady.
            if (std::chrono::steady_clock::now() >= next) {
                server->publish(read);
                server->publish(line);
                next += std::chrono::milliseconds(200);
            }
            return false;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(came) << events.out << events.err;
    server->stop();
    const auto ending = events.finish(std::chrono::seconds(20));
    // Losing the server in mid-stream gives the same status as not reaching it at all.
    EXPECT_EQ(ending.status(), 3) << events.err;
    EXPECT_NE(events.err.find("ended the event stream"), std::string::npos) << events.err;
}

} // namespace

namespace {

constexpr std::size_t directory_start = 32768; // the system tracks come first

// A directory entry of user 0 for NAME (8) TYP (3), one record in block 2.
std::string entry_of(const std::string& name11) {
    // Builds the 32 bytes of a CP/M directory entry: 1 for the user number, 11 for the name, 5
    // given here and 15 zeros for the remaining block numbers. Of the five, the fourth is the
    // record count (offset 15) and the fifth the first block number (offset 16). Their length is
    // passed explicitly because the literal starts with NUL bytes. name11 must have exactly 11
    // characters, padded with spaces, or the later fields shift.
    return std::string(1, '\0') + name11 + std::string("\0\0\0\x01\x02", 5) + std::string(15, '\0');
}

using CtlFiles = CtlFixture;

TEST_F(CtlFiles, NewPutListGetEraseCheck) {
    auto ran = ctl({"new", "work.img"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Made work.img, a blank flat image of 327680 bytes with an empty CP/M volume.\n");
    // A second new under the same name is refused; the image made first is the one used from here
    // on.
    EXPECT_EQ(ctl({"new", "work.img"}).status, 1);
    ran = ctl({"new", "games.d88", "--d88"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("a blank D88 image"), std::string::npos) << ran.out;

    // The host files come from a folder of their own: on Windows notes.txt
    // and the NOTES.TXT that get writes are one file.
    std::filesystem::create_directory(work + "/in");
    write_file(work + "/in/notes.txt", "hello\nPX-8\n");
    // CP/M counts file sizes in records of 128 bytes, so these 200 bytes take two records and are
    // reported as 256. The short text above fits into one and is reported as 128.
    const std::string program(200, '\x42');
    write_file(work + "/in/prog.com", program);
    ran = ctl({"put", "work.img", "-t", "in/notes.txt"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Put in/notes.txt into work.img as 0:NOTES.TXT (128 bytes).\n");
    EXPECT_EQ(ctl({"put", "work.img", "in/notes.txt"}).status, 1) << "a file of that name is there";
    EXPECT_EQ(ctl({"put", "work.img", "--replace", "-t", "in/notes.txt"}).status, 0);
    // The program goes to user area 3, while the text went to area 0, the default. Later commands
    // must give -u 3 to find it.
    ran = ctl({"put", "-u", "3", "work.img", "in/prog.com"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Put in/prog.com into work.img as 3:PROG.COM (256 bytes).\n");

    ran = ctl({"ls", "work.img"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("NAME       USER  SIZE  RECORDS  ATTRIBUTES\n"
                           "NOTES.TXT     0   128        1  -\n"
                           "PROG.COM      3   256        2  -\n"
                           "2 files, "),
              std::string::npos)
        << ran.out;

    // Out again, into the current folder under the CP/M name.
    ran = ctl({"get", "work.img", "notes.txt", "-t"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Got NOTES.TXT (11 bytes).\n");
    EXPECT_EQ(read_file(work + "/NOTES.TXT"), "hello\nPX-8\n");
    // One missing name makes the status 1, yet PROG.COM, named before it, must still be written.
    ran = ctl({"get", "work.img", "PROG.COM", "NONE.COM", "-u", "3"});
    EXPECT_EQ(ran.status, 1) << "NONE.COM is not there";
    const std::string got = read_file(work + "/PROG.COM"); // whole records, as the PX-8 reads them
    EXPECT_EQ(got.size(), 256U);
    // The other 56 bytes fill up the second record; their value is left unchecked.
    EXPECT_EQ(got.substr(0, 200), program);
    EXPECT_FALSE(std::filesystem::exists(work + "/NONE.COM"));
    write_file(work + "/NOTES.TXT", "mine");
    EXPECT_EQ(ctl({"get", "work.img", "NOTES.TXT"}).status, 1);
    EXPECT_EQ(read_file(work + "/NOTES.TXT"), "mine");

    ran = ctl({"erase", "work.img", "NOTES.TXT"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Erased NOTES.TXT from work.img.\n");
    EXPECT_EQ(ctl({"erase", "work.img", "NOTES.TXT"}).status, 1);
    ran = ctl({"check", "work.img"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "The CP/M directory of work.img has no problems.\n");
}

// A damaged directory: check exits 4 with each problem on a line of its
// own; a CP/M name with an escape byte in it never reaches the terminal.
TEST_F(CtlFiles, CheckSaysTheProblemsOfADamagedDirectory) {
    std::string disk = flat_image();
    // Offset 16 of the entry is its first block number. Changing the 2 there to 0xc8, or 200,
    // points past the end of the volume. Replacing 32 bytes by 32 keeps the image's size, and the
    // 0xe5 fill leaves the following entries unused.
    disk.replace(directory_start, 32, entry_of("BAD     COM").replace(16, 1, "\xc8"));
    disk.replace(directory_start + 32, 32, entry_of("E\x1b[2J   TXT"));
    write_file(library + "/bad.img", disk);
    auto ran = ctl({"check", "bad.img"});
    EXPECT_EQ(ran.status, 4);
    EXPECT_NE(ran.out.find("Block 0xc8 out of range in file BAD.COM extent 0.\n"), std::string::npos) << ran.out;
    ran = ctl({"ls", "bad.img"});
    // Unlike check, ls still lists a damaged directory and succeeds.
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.find('\x1b'), std::string::npos) << ran.out;
    // Only the end of the name is compared, so the form in which the escape byte is shown stays
    // open here.
    EXPECT_NE(ran.out.find("[2J.TXT"), std::string::npos) << ran.out;
}

// Library names are UTF-8 without control bytes, but may still hold a C1
// control character or one that turns the text around.
TEST_F(CtlFiles, LibraryNamesThatCouldFoolTheTerminalAreEscaped) {
    // U+009B is the one-character form of the sequence that ESC [ starts, and U+202E turns the
    // text after it around: unescaped, the second name would look like rtlexe.img on a terminal
    // that follows it. The first literal is split because the 2 would otherwise continue the hex
    // escape.
    write_file(library + "/c1\xc2\x9b" "2J.img", flat_image());
    write_file(library + "/rtl\xe2\x80\xae" "gmi.exe", flat_image());
    const auto ran = ctl({"library"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("c1\\u009b2J.img "), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("rtl\\u202egmi.exe "), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("\xe2\x80\xae"), std::string::npos) << ran.out;
}

} // namespace
