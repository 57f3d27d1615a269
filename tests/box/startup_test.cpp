// Start-up with a library and a control server, on the scripted line: the
// drives of the last run come back from the record of mounts unless the
// command line names images; names without a path are the library's; and
// the options that do not go together end the start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "box.h"
#include "capture.h"
#include "drive.h"
#include "mounts.h"
#include "scripted.h"
#include "startup.h"
#include "tempdir.h"

namespace {

class BoxStartup : public ::testing::Test {
  protected:
    void SetUp() override {
        scripted::reset();
        // Kept because one test changes the working folder, which belongs to the whole process and
        // would carry over into the tests after it.
        home = std::filesystem::current_path();
        root = dyrex_test::make_temp_dir("box-startup");
        library = root + "/library";
        std::filesystem::create_directory(library);
        for (const char* name : {"a.img", "b.img", "c.img"})
            std::ofstream(library + "/" + name, std::ios::binary) << std::string(327680, '\xe5');
        // A decoy with the same name as a library entry, one folder up. It shows whether a bare
        // name is looked up in the library or in the current folder.
        std::ofstream(root + "/b.img", std::ios::binary) << std::string(327680, '\x00');
        // Has to be in place before dyrex_startup runs, since start-up is handed nothing but srv
        // and the words.
        srv.join = box::make_join();
    }
    void TearDown() override {
        // True only after a start that succeeded and was not yet shut down by the test, so a
        // failed start is not shut down and no server is shut down twice.
        if (started)
            (void)shutdown();
        for (DISK& d : srv.disks)
            (void)drive_close(&d);
        // Leaves the temporary folder before it is removed; otherwise the process could be left
        // standing in a folder that no longer exists.
        std::filesystem::current_path(home);
        std::filesystem::remove_all(root);
        scripted::reset();
    }
    // Runs start-up on the words after the program's name.
    int startup(std::vector<std::string> words) {
        words.insert(words.begin(), "dyrex");
        // argv points into these strings, so they are kept in a member and outlive the call. A
        // local copy would leave srv with dangling pointers if start-up keeps any of them.
        store = words;
        argv.clear();
        for (std::string& w : store)
            argv.push_back(w.data());
        dyrex_test::CaptureStdout();
        dyrex_test::CaptureStderr();
        const int rc = dyrex_startup(&srv, static_cast<int>(argv.size()), argv.data());
        out = dyrex_test::GetCapturedStdout();
        err = dyrex_test::GetCapturedStderr();
        // -1 means that start-up went through and the server may run; another value is the exit
        // code to end with, such as 8 in the refusals below.
        started = rc == -1;
        return rc;
    }
    int shutdown() {
        // Cleared before the call, so TearDown does not shut the server down again. The captures
        // below replace out and err from the start-up, so a test must check those first.
        started = false;
        dyrex_test::CaptureStdout();
        dyrex_test::CaptureStderr();
        const int rc = dyrex_shutdown(&srv);
        out = dyrex_test::GetCapturedStdout();
        err = dyrex_test::GetCapturedStderr();
        return rc;
    }
    void record(const std::string& text) const {
        std::ofstream(box::mounts_path(library), std::ios::binary) << text;
    }
    std::string recorded() const {
        std::ifstream f(box::mounts_path(library), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::string name(int slot) const {
        // An empty drive may have a null name, and building a std::string from a null pointer is
        // undefined, so it is turned into an empty string here.
        return srv.disks[slot].dsk_name == nullptr ? "" : srv.disks[slot].dsk_name;
    }
    std::string library_name(int slot) const { return srv.session.activity[slot].library_name; }

    std::filesystem::path home; // the tests' own working folder
    std::string root, library;
    SERVER srv{};
    bool started = false;
    std::vector<std::string> store;
    std::vector<char*> argv;
    std::string out, err;
};

} // namespace

TEST_F(BoxStartup, TheDrivesOfTheLastRunComeBackAndAGoneNameLeavesItsDriveEmpty) {
    // f: is left out and g: names a file that is not there. Both drives end up empty, but only g:
    // gets a message, since nothing was lost on f:.
    record(R"({"mounts": [{"drive": "d", "name": "a.img", "read_only": false},
                          {"drive": "e", "name": "b.img", "read_only": true},
                          {"drive": "g", "name": "gone.img", "read_only": false}]})");
    ASSERT_EQ(startup({"--library", library, "--control", "0"}), -1) << err;
    EXPECT_EQ(name(0), library + "/a.img");
    EXPECT_EQ(name(1), library + "/b.img");
    EXPECT_EQ(srv.disks[1].dsk_roflg, 1) << "write-protected as it was";
    EXPECT_EQ(srv.disks[0].dsk_roflg, 0);
    EXPECT_FALSE(disk_present(srv.disks[2]));
    EXPECT_FALSE(disk_present(srv.disks[3]));
    EXPECT_NE(err.find("Cannot find disk file " + library + "/gone.img."), std::string::npos)
        << err;
    EXPECT_NE(err.find("Drive g: is left empty."), std::string::npos) << err;
    EXPECT_EQ(err.find("Drive f:"), std::string::npos) << "f: had nothing: " << err;
    EXPECT_EQ(library_name(0), "a.img");
    EXPECT_EQ(library_name(1), "b.img");
    // Every unit stays served, for the mounts to come.
    for (const DISK& d : srv.disks)
        EXPECT_NE(d.dsk_unit, -1);
    EXPECT_NE(out.find("Control API on http://127.0.0.1:"), std::string::npos) << out;
    EXPECT_EQ(out.find("token"), std::string::npos) << "no token on loopback: " << out;
}

TEST_F(BoxStartup, ImagesOnTheCommandLineWinAndLeaveTheRecordAlone) {
    // Names d: and g:, while the command line fills d: and e:. If the record were read as well,
    // c.img would turn up on g:.
    const std::string kept =
        R"({"mounts": [{"drive": "d", "name": "a.img"}, {"drive": "g", "name": "c.img"}]})";
    record(kept);
    // A name without a path is the library's (not the current folder's
    // b.img), a path is a path, and one into the library shows its name.
    std::filesystem::current_path(root);
    // Run from root, where the decoy b.img lies, so a lookup in the current folder would find a
    // file and give the wrong path instead of failing.
    ASSERT_EQ(startup({"--library", library, "--control", "0", "b.img", library + "/a.img"}), -1)
        << err;
    EXPECT_EQ(name(0), library + "/b.img");
    EXPECT_EQ(library_name(0), "b.img");
    EXPECT_EQ(name(1), library + "/a.img");
    EXPECT_EQ(library_name(1), "a.img");
    EXPECT_EQ(name(2), "") << "no default names with a library";
    EXPECT_EQ(name(3), "") << "the record is not read";
    EXPECT_EQ(shutdown(), 0) << err;
    // Compared byte for byte after the shutdown: neither starting with named images nor ending may
    // rewrite the record.
    EXPECT_EQ(recorded(), kept);
}

TEST_F(BoxStartup, ADamagedRecordIsSaidAndTheDrivesStartEmpty) {
    record("{\"mounts\": [");
    ASSERT_EQ(startup({"--library", library, "--control", "0"}), -1) << err;
    EXPECT_NE(err.find("The record of mounts " + box::mounts_path(library) +
                       " cannot be read (it is not JSON); "
                       "the drives start empty."),
              std::string::npos)
        << err;
    // An unreadable record does not end the start: it is reported, and the server comes up with
    // four empty drives.
    for (const DISK& d : srv.disks)
        EXPECT_FALSE(disk_present(d));
    EXPECT_EQ(shutdown(), 0) << err;
    EXPECT_EQ(recorded(), "{\"mounts\": [") << "left for the user to mend";
}

TEST_F(BoxStartup, OptionsThatCannotServeEndTheStart) {
    struct Case {
        std::vector<std::string> words;
        std::string said;
    };
    // LIB stands for the library's path, which is known only at run time and is put in by the loop
    // below. 99999 is above 65535, the highest TCP port.
    const std::vector<Case> cases = {
        {{"--library", "LIB", "a.img"}, "dyrex: --library needs --control [ADDRESS:]PORT"},
        {{"--library", "LIB/a.img", "--control", "0"}, "Library LIB/a.img is not a folder"},
        {{"--library", "LIB/none", "--control", "0"},
         "Library folder LIB/none cannot be used: No such file"},
        {{"--control", "", "x.img"}, "dyrex: --control needs [ADDRESS:]PORT."},
        {{"--library", "LIB", "--control", "99999"}, "The control server cannot start: "},
        {{"--library", "LIB", "--control", "example.org:8088"},
         "The control server cannot start: "},
    };
    // Taken by value, because the words are rewritten in place. With rfind at position 0 only a
    // word that begins with LIB is changed: "LIB/none" becomes the library's path plus "/none".
    for (Case c : cases) {
        std::string said = c.said;
        for (std::string& w : c.words)
            if (w.rfind("LIB", 0) == 0)
                w = library + w.substr(3);
        if (said.find("LIB") != std::string::npos)
            said.replace(said.find("LIB"), 3, library);
        SCOPED_TRACE(c.words[c.words.size() - 1]);
        // Clears the scripted port's list of calls, so after the loop port_calls holds the last
        // case alone.
        scripted::reset();
        EXPECT_EQ(startup(c.words), 8);
        EXPECT_NE(err.find(said), std::string::npos) << err;
        // srv is shared by the cases, so whatever drives a failed start had opened are closed
        // before the next one begins.
        for (DISK& d : srv.disks)
            (void)drive_close(&d);
    }
    // A server that could not start gave the port back as it found it.
    const std::vector<std::string>& calls = scripted::port_calls();
    // back() on an empty vector is undefined, so this must stop the test first.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "os2close");
}

TEST_F(BoxStartup, WithoutALibraryTheDrivesAreNamedAsEver) {
    ASSERT_EQ(startup({"--control", "0", library + "/a.img"}), -1) << err;
    EXPECT_EQ(name(0), library + "/a.img");
    EXPECT_EQ(library_name(0), "") << "no library to name it";
    EXPECT_EQ(name(1), "") << "its default name is not there";
    // Two drives share a unit. The image on d: keeps the first unit served, e: included, though e:
    // is empty; f: has no image beside it, so its unit drops to -1.
    EXPECT_NE(srv.disks[1].dsk_unit, -1);
    EXPECT_EQ(srv.disks[2].dsk_unit, -1) << "a unit without images is not served";
    EXPECT_NE(out.find("Control API on http://127.0.0.1:"), std::string::npos) << out;
}
