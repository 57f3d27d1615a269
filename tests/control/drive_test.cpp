// Drive commands through the API: checked before they are posted, posted to
// the drive server as commands, and answered with what the drive server
// says, or with a time-out when it says nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "control.h"
#include "fake_backend.h"
#include "http_client.h"
#include "tempdir.h"

namespace {

using control::DriveAction;
using control_test::exchange;
using control_test::HttpAnswer;
using control_test::HttpRequest;

// Sends drive commands over real HTTP to a control server whose backend is a fake, then looks at
// both ends: the answer the client gets and the commands the fake recorded. SetUp fills the
// library before the server starts, so that mounts can name a real image and a real folder. The
// fake answers from a thread of its own with the view a test has set; nothing is really mounted or
// ejected. The fake is declared before the server and so destroyed after it, because the server
// works on it.
class DriveApi : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dyrex_test::make_temp_dir("drives");
        std::ofstream(root_ + "/disk.img", std::ios::binary) << std::string(327680, '\xE5');
        std::filesystem::create_directory(root_ + "/work");
        backend_.set_library(root_);
        control::ControlConfig config;
        config.address = "127.0.0.1:0";
        // Bounds the wait in the test whose fake stays silent; elsewhere the fake answers from its
        // thread without delay.
        config.command_timeout_ms = 300;
        std::string why;
        server_ = control::ControlServer::start(config, backend_, &why);
        ASSERT_NE(server_, nullptr) << why;
    }
    HttpAnswer post(const std::string& target, const std::string& body) {
        HttpRequest request;
        request.method = "POST";
        request.target = target;
        request.body = body;
        request.headers = {{"X-Dyrex-Request", "1"}};
        return exchange(server_->port(), request);
    }
    control_test::FakeBackend backend_;
    std::unique_ptr<control::ControlServer> server_;
    std::string root_;
};

TEST_F(DriveApi, PostsEachCommandAndAnswersWithTheStatusItLeft) {
    // The fake does not act on a mount, so the view that the answer must show is set beforehand.
    control::DriveView drive;
    drive.letter = 'f';
    drive.kind = control::MediumKind::flat;
    drive.library_name = "disk.img";
    backend_.set_drive(drive);
    const auto mounted = post("/api/drives/F:/mount", R"({"name": "disk.img", "read_only": true})");
    EXPECT_EQ(mounted.status, 200) << mounted.body;
    EXPECT_NE(mounted.body.find(R"("drive":"f","errors":0,"kind":"flat","last_request":"","last_request_ms":0,)"
                                R"("library_name":"disk.img")"),
              std::string::npos)
        << mounted.body;
    // A folder mounts by name as an image does, and a read_only left out counts as false. The
    // targets F:, g, e: and E show that neither the letter's case nor the colon matters.
    EXPECT_EQ(post("/api/drives/g/mount", R"({"name": "work", "force": true})").status, 200);
    EXPECT_EQ(post("/api/drives/d/eject", R"({"force": true})").status, 200);
    EXPECT_EQ(post("/api/drives/e:/eject", "").status, 200);
    EXPECT_EQ(post("/api/drives/E/protect", R"({"on": false})").status, 200);

    const auto commands = backend_.commands();
    // Fatal, because the lines below index the commands.
    ASSERT_EQ(commands.size(), 5U);
    EXPECT_EQ(commands[0].action, DriveAction::mount);
    EXPECT_EQ(commands[0].letter, 'f');
    EXPECT_EQ(commands[0].name, "disk.img");
    EXPECT_TRUE(commands[0].read_only);
    EXPECT_FALSE(commands[0].force);
    EXPECT_FALSE(commands[1].read_only);
    EXPECT_TRUE(commands[1].force);
    EXPECT_EQ(commands[2].action, DriveAction::eject);
    EXPECT_TRUE(commands[2].force);
    EXPECT_FALSE(commands[3].force);
    EXPECT_EQ(commands[4].action, DriveAction::protect);
    EXPECT_EQ(commands[4].letter, 'e');
    EXPECT_FALSE(commands[4].protect);
}

TEST_F(DriveApi, RefusesBadCommandsWithoutPostingThem) {
    struct Case {
        std::string target;
        std::string body;
        int status;
        const char* error;
    };
    // Letters run from d to g, so c and h fall just outside, and one letter with at most a colon
    // is accepted. Mount needs a body with a name, where eject takes an empty one. A well-formed
    // name that the library lacks gives 404, but one that climbs out of it gives 400.
    const Case cases[] = {
        {"/api/drives/h/eject", "", 404, "drive"},
        {"/api/drives/c:/eject", "", 404, "drive"},
        {"/api/drives/dd/eject", "", 404, "drive"},
        {"/api/drives/d;/eject", "", 404, "drive"},
        {"/api/drives/d/format", "", 404, "not-found"},
        {"/api/drives/d", "", 404, "not-found"},
        {"/api/drives/d/mount", "", 400, "body"},
        {"/api/drives/d/mount", R"({"name": 7})", 400, "body"},
        {"/api/drives/d/mount", "[1]", 400, "body"},
        {"/api/drives/d/mount", "{not json", 400, "body"},
        {"/api/drives/d/mount", R"({"name": "gone.img"})", 404, "not-found"},
        {"/api/drives/d/mount", R"({"name": "../disk.img"})", 400, "name"},
        {"/api/drives/d/protect", "{}", 400, "body"},
        {"/api/drives/d/protect", R"({"on": "yes"})", 400, "body"},
    };
    for (const Case& c : cases) {
        const auto answer = post(c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << c.target << " " << c.body << ": " << answer.body;
        EXPECT_NE(answer.body.find(std::string(R"("error":")") + c.error + "\""), std::string::npos)
            << c.target << ": " << answer.body;
    }
    HttpRequest get;
    get.target = "/api/drives/d/eject";
    EXPECT_EQ(exchange(server_->port(), get).status, 405);
    // Looked at after the last request, so one check covers the whole table and the 405 too.
    EXPECT_TRUE(backend_.commands().empty());
}

TEST_F(DriveApi, PassesTheDriveServersRefusalOn) {
    backend_.answer_with({false, 409, "busy", "The PX-8 wrote to drive d: a moment ago; eject it with force.", {}});
    const auto answer = post("/api/drives/d/eject", "{}");
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body,
              R"({"error":"busy","message":"The PX-8 wrote to drive d: a moment ago; eject it with force."})" "\n");
}

TEST_F(DriveApi, GivesUpWaitingAndServesOn) {
    // The fake still records the command but does not call done, so the 504 comes from the
    // server's own 300 ms limit.
    backend_.stay_silent();
    const auto answer = post("/api/drives/d/eject", "{}");
    EXPECT_EQ(answer.status, 504);
    EXPECT_NE(answer.body.find(R"("error":"timeout")"), std::string::npos);
    // A plain request afterwards shows that the abandoned wait does not keep the server from
    // answering.
    EXPECT_EQ(exchange(server_->port(), HttpRequest{}).status, 200);
}

} // namespace
