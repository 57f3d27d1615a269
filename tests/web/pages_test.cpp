// The browser page as the control server serves it: every file with its
// content type and a policy that lets it load nothing from elsewhere, no
// token needed for the page while the API still needs one, and no script
// that turns text into markup.
#include <gtest/gtest.h>

#include <string>

#include "control.h"
#include "fake_backend.h"
#include "http_client.h"
#include "pages.h"
#include "tempdir.h"
#include "web.h"

namespace {

using control_test::exchange;
using control_test::HttpRequest;

class PageServer : public ::testing::Test {
  protected:
    void SetUp() override {
        control::ControlConfig config;
        config.address = "127.0.0.1:0";
        config.state_dir = dyrex_test::make_temp_dir("web-state") + "/state";
        config.require_token = true; // as on a drive box's network address
        std::string why;
        server_ = control::ControlServer::start(config, backend_, &why);
        ASSERT_NE(server_, nullptr) << why;
    }
    control_test::HttpAnswer get(const std::string& target, const std::string& method = "GET") {
        HttpRequest request;
        request.method = method;
        request.target = target;
        if (method != "GET")
            request.headers.emplace_back("X-Dyrex-Request", "1");
        return exchange(server_->port(), request);
    }
    control_test::FakeBackend backend_;
    std::unique_ptr<control::ControlServer> server_;
};

TEST_F(PageServer, ServesEveryFileWithoutTokenAndWithItsPolicy) {
    ASSERT_FALSE(web::assets().empty());
    for (const web::Asset& asset : web::assets()) {
        const auto answer = get(std::string(asset.path) + "?v=1"); // a query is not part of the path
        ASSERT_EQ(answer.status, 200) << asset.path << answer.body;
        EXPECT_EQ(answer.headers.at("content-type"), asset.content_type) << asset.path;
        EXPECT_EQ(answer.body, asset.body) << asset.path;
        EXPECT_EQ(answer.headers.at("content-security-policy"), control::page_policy) << asset.path;
        EXPECT_EQ(answer.headers.at("x-content-type-options"), "nosniff") << asset.path;
        EXPECT_EQ(answer.headers.count("cache-control"), 1U) << asset.path;
        EXPECT_EQ(answer.headers.count("set-cookie"), 0U) << asset.path;
    }
    EXPECT_EQ(web::find_asset("/")->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(web::find_asset("/ui/app.js")->content_type, "text/javascript; charset=utf-8");
    // The API behind the page still needs the token.
    EXPECT_EQ(get("/api/status").status, 401);
}

TEST_F(PageServer, RefusesWhatIsNoPage) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"GET", "/ui/missing.js", 404, "not-found"},
        {"GET", "/ui/", 404, "not-found"},
        {"GET", "/ui/../api/status", 404, "not-found"}, // a path is matched whole, never resolved
        {"GET", "/index.html", 401, "token-missing"},   // not a page path: the API's rules
        {"POST", "/", 405, "method"},
        {"DELETE", "/ui/app.js", 405, "method"},
    };
    for (const Case& c : cases) {
        const auto answer = get(c.target, c.method);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
        EXPECT_NE(answer.body.find(std::string("\"error\":\"") + c.error + "\""), std::string::npos)
            << c.target << answer.body;
    }
}

TEST(PageFiles, NoScriptWritesMarkupOrReachesElsewhere) {
    // Names from disks are bytes from outside: the scripts put text into the
    // page only as text nodes, and load nothing from another host.
    for (const web::Asset& asset : web::assets()) {
        const std::string body(asset.body);
        for (const char* banned : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval(",
                                   "https://", "//cdn", "@import"}) {
            EXPECT_EQ(body.find(banned), std::string::npos) << asset.path << " holds " << banned;
        }
        if (asset.content_type.starts_with("text/html")) {
            EXPECT_EQ(body.find("<script>"), std::string::npos) << asset.path << " has an inline script";
        }
    }
}

} // namespace
