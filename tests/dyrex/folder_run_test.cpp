// A folder served by the real dyrex while the host and px8sim (over a cable
// of two pseudo-terminals) both work on it: the drive table's line, the
// lock, host changes picked up at RESET and never overwritten, and the
// server killed at random points of a put, after which the folder holds
// every file whole, old or new.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cable.h"
#include "run.h"
#include "small_disk.h"

using namespace dyrex_test;

namespace {

namespace fs = std::filesystem;

// Starts a program in dir with its output in log; its process id.
pid_t spawn(const std::string& dir, std::vector<std::string> args, const std::string& log) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int exit_status(pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

Bytes contents(std::size_t size, unsigned seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = std::uint8_t((i * (2 * seed + 1)) ^ (i >> 9) ^ seed);
    return b;
}

Bytes up_to_record(Bytes b) {
    b.resize((b.size() + 127) / 128 * 128, 0x1A);
    return b;
}

class FolderRun : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = dir.file("px8");
        fs::create_directory(folder);
    }
    void put(const std::string& name, const Bytes& b) const {
        std::ofstream(folder + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    // The visible files below the folder by their path inside it, and the
    // hidden ones (temporary files) counted in *hidden.
    std::map<std::string, Bytes> files(int* hidden = nullptr) const {
        std::map<std::string, Bytes> found;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            if (!e.is_regular_file())
                continue;
            const std::string name = fs::relative(e.path(), folder).string();
            if (e.path().filename().string()[0] == '.') {
                if (hidden != nullptr)
                    ++*hidden;
                continue;
            }
            std::ifstream in(e.path(), std::ios::binary);
            found[name] = Bytes(std::istreambuf_iterator<char>(in), {});
        }
        return found;
    }
    // px8sim over the cable; its exit status, its output in out.
    int px8sim(const CableEnd& end, std::vector<std::string> words) {
        words.insert(words.begin(), {PX8SIM_BINARY, "--device", end.pty.slave()});
        const int status = exit_status(spawn(dir.path(), words, dir.file("px8sim.out")));
        const Bytes text = dir.bytes("px8sim.out");
        out.assign(text.begin(), text.end());
        return status;
    }

    Dir dir;
    std::string folder;
    std::string out;
};

TEST_F(FolderRun, TheDriveTableNamesTheFolderAndASecondServerIsRefused) {
    put("big.bin", contents(300000, 1));
    put("notes.txt", contents(100, 2));
    Pty one, two;
    Server first(dir, {"px8"}, {one.slave(), -1, false});
    ASSERT_TRUE(first.ready()) << first.err;
    EXPECT_NE(first.out.find("Drive d: leaves out big.bin: it needs 294 KB and 286 KB are "
                             "free.\n"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("Virtual disk d: folder px8, R/W, unit FDD1.\n"), std::string::npos)
        << first.out;

    Server second(dir, {"-r", "1", "px8"}, {two.slave(), -1, false});
    EXPECT_EQ(second.finish(), 8);
    EXPECT_EQ(second.err,
              "Disk file px8 is a folder that another program holds (its lock is taken).\n"
              "Drive d: is left empty.\n");
    EXPECT_NE(second.out.find("No local disks available.\n"), std::string::npos) << second.out;

    first.signal(SIGTERM);
    EXPECT_EQ(first.finish(), 0) << first.err;
    Server protected_one(dir, {"-r", "1", "px8"}, {two.slave(), -1, false});
    ASSERT_TRUE(protected_one.ready()) << protected_one.err;
    EXPECT_NE(protected_one.out.find("Virtual disk d: folder px8, R/O, unit FDD1.\n"),
              std::string::npos)
        << protected_one.out;
    protected_one.signal(SIGTERM);
    EXPECT_EQ(protected_one.finish(), 0);
}

TEST_F(FolderRun, HostChangesShowAtResetAndAreNeverOverwritten) {
    put("notes.txt", contents(100, 2));
    CableEnd server_end, px8_end;
    Server s(dir, {"px8"}, {server_end.pty.slave(), -1, false});
    ASSERT_TRUE(s.ready()) << s.err;
    Cable cable(server_end.pty.master(), px8_end.pty.master());

    // A file the host adds shows after the PX-8's next RESET, not before:
    // CP/M would take a directory that changes under it for a changed disk.
    put("added.txt", contents(50, 3));
    ASSERT_EQ(px8sim(px8_end, {"dir", "d"}), 0) << out;
    EXPECT_NE(out.find("holds 1 file:"), std::string::npos) << out;
    ASSERT_EQ(px8sim(px8_end, {"reset", "d"}), 0) << out;
    ASSERT_EQ(px8sim(px8_end, {"dir", "d"}), 0) << out;
    EXPECT_NE(out.find("holds 2 files:"), std::string::npos) << out;

    // The host edits notes.txt; the PX-8 then saves its own NOTES.TXT.
    put("notes.txt", contents(120, 4));
    const Bytes mine = contents(700, 5);
    std::ofstream(dir.file("mine"), std::ios::binary)
        .write(reinterpret_cast<const char*>(mine.data()), std::streamsize(mine.size()));
    ASSERT_EQ(px8sim(px8_end, {"put", "d", "mine", "NOTES.TXT"}), 0) << out;
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0) << s.err;

    const auto now = files();
    EXPECT_EQ(now.size(), 3u);
    EXPECT_EQ(now.at("notes.txt"), contents(120, 4));
    EXPECT_EQ(now.at("notes.txt.px8"), up_to_record(mine));
    EXPECT_EQ(now.at("added.txt"), contents(50, 3));
    EXPECT_NE(s.out.find("Drive d: the PX-8 erased NOTES.TXT, but notes.txt changed in the folder "
                         "while it was served; the folder keeps it.\n"),
              std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("Drive d: the folder already holds a file notes.txt; the PX-8's "
                         "NOTES.TXT is kept as notes.txt.px8.\n"),
              std::string::npos)
        << s.out;
}

// The line fails while a folder is served (a USB adapter pulled out): the
// server ends with its failure line and status 8, and what the PX-8 wrote
// before is in the folder all the same.
TEST_F(FolderRun, ALineThatFailsStillLeavesWhatThePx8WroteInTheFolder) {
    CableEnd server_end, px8_end;
    Server s(dir, {"px8"}, {server_end.pty.slave(), -1, false});
    ASSERT_TRUE(s.ready()) << s.err;
    const Bytes mine = contents(3000, 8);
    std::ofstream(dir.file("mine"), std::ios::binary)
        .write(reinterpret_cast<const char*>(mine.data()), std::streamsize(mine.size()));
    {
        Cable cable(server_end.pty.master(), px8_end.pty.master());
        ASSERT_EQ(px8sim(px8_end, {"put", "d", "mine", "NEW.TXT"}), 0) << out;
    }
    server_end.pty.close_master();
    EXPECT_EQ(s.finish(), 8) << s.out << s.err;
    EXPECT_NE(s.err.find("read returned 5 in file server/port/posix.cpp"), std::string::npos)
        << s.err;
    const auto now = files();
    ASSERT_EQ(now.count("NEW.TXT"), 1u) << s.out;
    EXPECT_EQ(now.at("NEW.TXT"), up_to_record(mine));
}

// The folder's file system is full: the PX-8's file cannot be saved, so the
// server ends with status 8, naming the file and the recovery copy that
// holds it.
TEST_F(FolderRun, AStopThatCouldNotSaveThePx8sFilesEndsWithStatus8) {
    SmallDisk disk(folder, "256k");
    if (!disk.ok())
        GTEST_SKIP() << "A full file system cannot be made here: " << disk.why() << ".";
    const std::string state = dir.file("state");
    fs::create_directory(state);
    ::setenv("STATE_DIRECTORY", state.c_str(), 1);
    put("a.txt", contents(100, 1));
    CableEnd server_end, px8_end;
    Server s(dir, {"px8"}, {server_end.pty.slave(), -1, false});
    ::unsetenv("STATE_DIRECTORY");
    ASSERT_TRUE(s.ready()) << s.err;
    SmallDisk::fill(folder + "/.filler");
    const Bytes mine = contents(3000, 8);
    std::ofstream(dir.file("mine"), std::ios::binary)
        .write(reinterpret_cast<const char*>(mine.data()), std::streamsize(mine.size()));
    {
        Cable cable(server_end.pty.master(), px8_end.pty.master());
        (void)px8sim(px8_end, {"put", "d", "mine", "W.TXT"}); // its directory write fails
    }
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 8) << s.out << s.err;
    const std::string kept = state + "/recovered/W.TXT.px8";
    EXPECT_NE(s.out.find("did not take these changes of the PX-8: W.TXT, kept as " + kept + ".\n"),
              std::string::npos)
        << s.out;
    std::ifstream in(kept, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), up_to_record(mine));
}

// px8sim replaces OLD.BIN (two directory entries, as PIP does: OLD.$$$,
// then the erase and the rename) or writes a new NEW.BIN, and the server is
// killed once px8sim has sent a random part of the put's bytes: half of the
// kills anywhere in the put, half in its last 3 %, where the directory is
// written. Whatever the moment, every visible file of the folder is whole,
// old or new, and the old content is never lost.
TEST_F(FolderRun, AKillAtAnyPointOfAPutLeavesNoPartialFile) {
    const Bytes old_data = contents(40000, 6), new_data = contents(34000, 7);
    const Bytes new_file = up_to_record(new_data);
    {
        std::ofstream in(dir.file("in.bin"), std::ios::binary);
        in.write(reinterpret_cast<const char*>(new_data.data()), std::streamsize(new_data.size()));
    }
    std::mt19937 rng(19);
    long put_bytes[2] = {};
    std::map<std::string, int> outcomes; // the visible files after each kill
    for (int round = 0; round < 52; ++round) {
        const bool replace = round % 2 == 0;
        fs::remove_all(folder);
        fs::create_directory(folder);
        put("old.bin", old_data);
        put("notes.txt", contents(100, 2));
        CableEnd server_end, px8_end;
        auto s = std::make_unique<Server>(dir, std::vector<std::string>{"px8"},
                                          Server::Options{server_end.pty.slave(), -1, false});
        ASSERT_TRUE(s->ready()) << s->err;
        Cable cable(server_end.pty.master(), px8_end.pty.master());
        const pid_t put_pid = spawn(dir.path(),
                                    {PX8SIM_BINARY, "--device", px8_end.pty.slave(), "put", "d",
                                     "in.bin", replace ? "OLD.BIN" : "NEW.BIN"},
                                    dir.file("put.out"));
        if (round < 2) {
            // The first put of each kind runs to its end: the bytes it sends
            // set the range of the kills.
            ASSERT_EQ(exit_status(put_pid), 0);
            put_bytes[replace] = cable.passed_from(1);
            EXPECT_EQ(files().at(replace ? "old.bin" : "NEW.BIN"), new_file);
            s->signal(SIGTERM);
            ASSERT_EQ(s->finish(), 0) << s->err;
            continue;
        }
        const double whole = double(put_bytes[replace]);
        std::uniform_real_distribution<double> anywhere(0, whole),
            near_end(0.97 * whole, 1.005 * whole);
        const long kill_at = long(round % 4 < 2 ? anywhere(rng) : near_end(rng));
        while (cable.passed_from(1) < kill_at && ::waitpid(put_pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        s->signal(SIGKILL);
        s.reset(); // reaps it
        ::kill(put_pid, SIGKILL);
        ::waitpid(put_pid, nullptr, 0);

        const auto now = files();
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(now.at("notes.txt"), contents(100, 2));
        bool old_kept = false;
        std::string state;
        for (const auto& [name, data] : now) {
            if (name == "notes.txt")
                continue;
            const bool is_old = data == old_data, is_new = data == new_file;
            EXPECT_TRUE(is_old || is_new) << name << " is a partial file";
            const bool allowed = name == "old.bin" || name == ".dyrex-erased/old.bin" ||
                                 (replace ? name == "OLD.$$$" : name == "NEW.BIN");
            EXPECT_TRUE(allowed) << name << " should not be in the folder";
            old_kept = old_kept || is_old;
            state += (state.empty() ? "" : ", ") + name + (is_old ? " (old)" : " (new)");
        }
        EXPECT_TRUE(old_kept) << "the old content of old.bin is lost";
        ++outcomes[state];
    }
    // A server started on the folder again removes what a killed one left.
    CableEnd end;
    Server again(dir, {"px8"}, {end.pty.slave(), -1, false});
    ASSERT_TRUE(again.ready()) << again.err;
    again.signal(SIGTERM);
    EXPECT_EQ(again.finish(), 0);
    int hidden = 0;
    (void)files(&hidden);
    EXPECT_EQ(hidden, 0);
    std::printf("50 kills during puts of %ld bytes (replacing OLD.BIN) and %ld bytes (NEW.BIN) "
                "from px8sim; the folder held besides notes.txt:\n",
                put_bytes[1], put_bytes[0]);
    for (const auto& [state, count] : outcomes)
        std::printf("  %2d times: %s\n", count, state.c_str());
}

} // namespace
