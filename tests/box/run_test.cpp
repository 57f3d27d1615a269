// The real dyrex with a library and a control server, on a pseudo-terminal:
// it answers HTTP while it serves, says where its token file is, and a
// control server that cannot start ends the start with the port as found.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "http_client.h"
#include "pty.h"
#include "run.h"

using namespace dyrex_test;

namespace {

class BoxRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(dir.file("library").c_str(), 0755);
        dir.image("library/a.img");
        // The test's own descriptor on the slave side, kept open so that the settings can be read
        // again after the server has ended. O_NOCTTY keeps the terminal from becoming the test's
        // controlling terminal.
        port = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY);
        before = distinctive_settings(port);
        ::setenv("STATE_DIRECTORY", dir.file("state").c_str(), 1);
    }
    void TearDown() override {
        ::close(port);
        ::unsetenv("STATE_DIRECTORY");
    }
    Server start(std::vector<std::string> args) {
        // The library goes in front of the test's words, so image names without a path that follow
        // can be found in it.
        args.insert(args.begin(), {"--library", dir.file("library")});
        return Server(dir, std::move(args), {pty.slave(), -1, false});
    }
    // The port of the line "Control API on http://HOST:PORT/.", or 0.
    static std::uint16_t control_port(const std::string& out) {
        std::smatch m;
        if (!std::regex_search(out, m, std::regex(R"(Control API on http://[^ ]*:([0-9]+)/\.)")))
            return 0;
        return static_cast<std::uint16_t>(std::stoi(m[1]));
    }
    bool port_restored() const {
        struct termios now;
        // A failed tcgetattr counts as not restored, and the short circuit keeps now from being
        // compared while it is unset.
        return ::tcgetattr(port, &now) == 0 && same_settings(now, before);
    }

    Dir dir;
    Pty pty;
    int port = -1;
    struct termios before {};
};

} // namespace

TEST_F(BoxRun, AnswersTheStatusWhileItServes) {
    // Port 0 lets the system pick a free one, so runs side by side do not collide. The real number
    // is then read from the server's output.
    Server s = start({"--control", "0", "a.img"});
    ASSERT_TRUE(s.ready()) << s.out << s.err;
    const std::uint16_t http = control_port(s.out);
    ASSERT_NE(http, 0) << s.out;
    EXPECT_NE(s.out.find("Control API on http://127.0.0.1:"), std::string::npos) << s.out;

    const control_test::HttpAnswer answer = control_test::exchange(http, {});
    EXPECT_EQ(answer.status, 200) << answer.body;
    // The status carries both names: the full path under "name" and the entry's short name under
    // "library_name".
    EXPECT_NE(answer.body.find("\"name\":\"" + dir.file("library/a.img") + "\""), std::string::npos)
        << answer.body;
    EXPECT_NE(answer.body.find("\"drive\":\"g\""), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("\"library_name\":\"a.img\""), std::string::npos) << answer.body;

    s.key('q');
    EXPECT_EQ(s.finish(), 0) << s.err;
    EXPECT_NE(s.out.find("dyrex shut down."), std::string::npos);
    EXPECT_EQ(control_test::exchange(http, {}).status, 0) << "stopped with the server";
}

TEST_F(BoxRun, AnEjectRunsWhileTheDeviceIsAway) {
    Server s = start({"--reconnect", "--control", "0", "a.img"});
    ASSERT_TRUE(s.ready()) << s.out << s.err;
    const std::uint16_t http = control_port(s.out);
    // Closing the master hangs up the slave side, which the server sees as its device going away.
    // The half second after it gives the server time to notice before the eject is posted.
    pty.close_master(); // the adapter pulled out
    ::usleep(500 * 1000);
    control_test::HttpRequest eject;
    eject.method = "POST";
    eject.target = "/api/drives/d/eject";
    eject.headers = {{"X-Dyrex-Request", "1"}, {"Content-Type", "application/json"}};
    eject.body = "{\"force\": true}";
    const control_test::HttpAnswer answer = control_test::exchange(http, eject);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body.find("a.img"), std::string::npos) << "d: is empty: " << answer.body;
    // The master is gone for good, so the device cannot come back. The server must therefore end
    // on the signal out of its waiting, and still with exit code 0.
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0) << s.err;
    EXPECT_NE(s.err.find("the device went away; waiting for it to come back."), std::string::npos)
        << s.err;
}

TEST_F(BoxRun, OffLoopbackItSaysWhereTheTokenIsAndNeverTheToken) {
    Server s = start({"--control", "0.0.0.0:0"});
    ASSERT_TRUE(s.ready()) << s.out << s.err;
    const std::string file = dir.file("state/control.token");
    EXPECT_NE(s.out.find("The control token is in " + file + "."), std::string::npos) << s.out;
    std::ifstream f(file);
    std::string token;
    std::getline(f, token);
    // find returns 0 for an empty string in whatever text it searches, so the checks that the
    // token is absent mean something only with a real one.
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(s.out.find(token), std::string::npos);
    // A request without the token is refused with 401, although the same request gets 200 in the
    // loopback test.
    EXPECT_EQ(control_test::exchange(control_port(s.out), {}).status, 401);
    s.key('q');
    EXPECT_EQ(s.finish(), 0) << s.err;
    // Looked for again after finish, so that the output of the shutdown is covered as well.
    EXPECT_EQ(s.out.find(token), std::string::npos);
}

TEST_F(BoxRun, APortInUseEndsTheStartWithThePortAsFound) {
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    // The bind asked for port 0, so the number the system chose is known only from here on. The
    // socket listens before the server starts, so the server's own attempt on that port must fail.
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&at), &size), 0);

    Server s = start({"--control", std::to_string(ntohs(at.sin_port)), "a.img"});
    EXPECT_EQ(s.finish(), 8);
    ::close(taken);
    EXPECT_NE(s.err.find("The control server cannot start: Cannot listen on 127.0.0.1 port " +
                         std::to_string(ntohs(at.sin_port))),
              std::string::npos)
        << s.err;
    EXPECT_EQ(s.out.find("quit."), std::string::npos);
    // The start had been given the serial port as well, so failing at the control server must
    // still leave the line settings as SetUp recorded them.
    EXPECT_TRUE(port_restored());
}
