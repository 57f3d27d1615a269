// The control server as a client meets it: started on an ephemeral port of
// 127.0.0.1, asked over real TCP connections, stopped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "address.h"
#include "control.h"
#include "fake_backend.h"
#include "http_client.h"
#include "tempdir.h"

namespace {

using control::ControlConfig;
using control::ControlServer;
using control_test::exchange;
using control_test::HttpRequest;

// Replaces any address in config with a free loopback port. A function that returns a value cannot
// use ASSERT, so a failed start comes back as null and each caller has to check for it.
std::unique_ptr<ControlServer> start_server(control::Backend& backend, ControlConfig config = {}) {
    config.address = "127.0.0.1:0";
    std::string why;
    auto server = ControlServer::start(config, backend, &why);
    EXPECT_NE(server, nullptr) << why;
    return server;
}

TEST(ControlAddress, FormsAndFaults) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"8088", true, "127.0.0.1", 8088},       {"0", true, "127.0.0.1", 0},
        {"192.168.1.20:80", true, "192.168.1.20", 80}, {"localhost:65535", true, "127.0.0.1", 65535},
        {"[::1]:8088", true, "::1", 8088},       {"[::]:1", true, "::", 1},
        {"65536", false, "", 0},                 {"", false, "", 0},
        {"::1:8088", false, "", 0},              {"[::1]8088", false, "", 0},
        {"host:", false, "", 0},                 {"12a", false, "", 0},
        {"[]:80", false, "", 0},                 {":80", false, "", 0},
    };
    for (const Case& c : cases) {
        control::ControlAddress address;
        std::string why;
        EXPECT_EQ(control::parse_control_address(c.text, &address, &why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address.host, c.host) << c.text;
            EXPECT_EQ(address.port, c.port) << c.text;
        } else {
            // The message has to quote the text as it was given.
            EXPECT_NE(why.find(std::string("The control address ") + c.text + " "), std::string::npos) << why;
        }
    }
}

TEST(ControlServer, AnswersStatusAndStops) {
    control_test::FakeBackend backend;
    control::DriveView drive;
    drive.letter = 'e';
    drive.kind = control::MediumKind::d88;
    drive.read_only = true;
    drive.name = std::string("A\"B\x01\xff", 5); // a quote, a control byte, a byte that is not UTF-8
    drive.busy = drive.unsaved = drive.write_guard = true;
    // Too large for 32 bits, so a number cut short on its way into the JSON would show.
    drive.last_request_ms = 1767225600123;
    drive.last_request = "WRITE track 4 sector 12";
    drive.reads = 7, drive.writes = 3, drive.errors = 1;
    backend.set_drive(drive);
    control::LineView line;
    line.device = std::string("/dev/tty\x7f", 9);
    line.speed = 38400;
    line.connected = false;
    line.last_request_ms = 1767225600456;
    line.problems_recovered = 2;
    line.last_problem = "A \"checksum\" did not match.";
    backend.set_line(line);
    auto server = start_server(backend);
    ASSERT_NE(server, nullptr);
    EXPECT_FALSE(server->token_required());
    EXPECT_NE(server->port(), 0);

    const auto answer = exchange(server->port(), HttpRequest{});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers.at("content-type"), "application/json");
    EXPECT_EQ(answer.headers.count("access-control-allow-origin"), 0U);
    EXPECT_NE(answer.body.find(R"({"busy":true,"drive":"e","errors":1,"kind":"d88","last_request":"WRITE track 4 sector 12",)"
                               R"("last_request_ms":1767225600123,"library_name":"","name":"A\"B\u0001\ufffd","read_only":true,)"
                               R"("reads":7,"served":true,"unsaved":true,"write_guard":true,"writes":3})"),
              std::string::npos)
        << answer.body;
    EXPECT_NE(answer.body.find(R"("line":{"connected":false,"device":"/dev/tty\u007f","last_problem":"A \"checksum\" did not match.",)"
                               R"("last_request_ms":1767225600456,"problems_recovered":2,"speed":38400})"),
              std::string::npos)
        << answer.body;
    // This drive was not set by the test and is still listed, as empty.
    EXPECT_NE(answer.body.find(R"("drive":"g","errors":0,"kind":"empty")"), std::string::npos) << answer.body;

    // Kept for the request after the stop. The second stop() must do no harm, and the connection
    // that then fails gives no bytes, which parse_answer turns into status 0.
    const std::uint16_t port = server->port();
    server->stop();
    server->stop();
    EXPECT_EQ(exchange(port, HttpRequest{}).status, 0); // nobody listens any more
}

TEST(ControlServer, KeepsAConnectionForMoreRequests) {
    control_test::FakeBackend backend;
    auto server = start_server(backend);
    ASSERT_NE(server, nullptr);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    // Both requests go out at once, before any answer is read. The first does not ask to close, so
    // the connection must survive it. The second does, because raw_exchange reads until the server
    // closes and would otherwise wait for its time limit.
    const std::string bytes = control_test::raw_exchange(
        server->port(), "GET /api/status HTTP/1.1\r\n" + host + "\r\nGET /api/nothing HTTP/1.1\r\n" + host +
                            "Connection: close\r\n\r\n");
    // Starts at 1 to pass over the first answer's own status line at 0.
    const auto second = bytes.find("HTTP/1.1", 1);
    ASSERT_NE(second, std::string::npos) << bytes;
    EXPECT_EQ(control_test::parse_answer(bytes.substr(0, second)).status, 200);
    const auto last = control_test::parse_answer(bytes.substr(second));
    EXPECT_EQ(last.status, 404);
    EXPECT_NE(last.body.find(R"("error":"not-found")"), std::string::npos);
}

TEST(ControlServer, RefusesAPortInUseAndABadAddress) {
    control_test::FakeBackend backend;
    auto first = start_server(backend);
    ASSERT_NE(first, nullptr);
    struct Case {
        std::string address;
        const char* says;
    };
    // The first address is taken for as long as the server above lives. The second has a good port
    // but a name where an address is expected, and the third has letters after its number.
    const Case cases[] = {
        {"127.0.0.1:" + std::to_string(first->port()), "Cannot listen on 127.0.0.1 port"},
        {"drivebox:8088", "is not an IPv4 address"},
        {"8088x", "has no port"},
    };
    for (const Case& c : cases) {
        ControlConfig config;
        config.address = c.address;
        std::string why;
        EXPECT_EQ(ControlServer::start(config, backend, &why), nullptr) << c.address;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

#ifndef _WIN32
// curl, a client this server was not written with, where it is installed.
TEST(ControlServer, AnswersCurl) {
    // A missing curl makes the shell return a status other than 0, and the test is skipped instead
    // of failing.
    if (std::system("curl --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    control_test::FakeBackend backend;
    auto server = start_server(backend);
    ASSERT_NE(server, nullptr);
    const std::string out = dyrex_test::make_temp_dir("curl") + "/status.json";
    // With -f curl exits with an error on an HTTP status of 400 or more, so the exit code checked
    // below covers the status as well. The body goes to a file to be read back.
    const std::string command = "curl -s -f -o " + out + " http://127.0.0.1:" + std::to_string(server->port()) +
                                "/api/status";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compares the start of the body only, up to the first drive, which is empty because the test
    // set none.
    EXPECT_EQ(body.rfind(R"({"commands":0,"drives":[{"busy":false,"drive":"d","errors":0,"kind":"empty")", 0), 0U) << body;
}
#endif

} // namespace
