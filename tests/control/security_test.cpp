// Every refusal of the request checks, through a server that needs a
// token, and the token itself: made once, kept private, compared whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "control.h"
#include "fake_backend.h"
#include "guard.h"
#include "http_client.h"
#include "tempdir.h"
#include "token.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using control_test::exchange;
using control_test::HttpRequest;

// A file that cannot be opened gives an empty string and no error, so callers must check the size
// or the content.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test starts a server of its own with a fresh state folder, and so with its own token. Tests
// take a request from good(), spoil or vary one part of it, and send it with exchange().
class Guarded : public ::testing::Test {
  protected:
    void SetUp() override {
        control::ControlConfig config;
        // Port 0 lets the system pick a free port, so tests can run side by side; the real number
        // is asked of the server below.
        config.address = "127.0.0.1:0";
        config.state_dir = dyrex_test::make_temp_dir("state") + "/state";
        config.require_token = true;
        std::string why;
        server_ = control::ControlServer::start(config, backend_, &why);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
        // without checking it for null.
        ASSERT_NE(server_, nullptr) << why;
        token_ = read_file(server_->token_path());
        // 64 hex digits and a newline. This also catches a token file that could not be read.
        ASSERT_EQ(token_.size(), 65U);
        token_.pop_back(); // the newline
        port_ = std::to_string(server_->port());
    }
    // A request that passes every check: Host, token, the request header.
    HttpRequest good(const std::string& method = "GET", const std::string& target = "/api/status") const {
        HttpRequest request;
        request.method = method;
        request.target = target;
        // The order matters: the tests replace the token as headers[0] or erase it with begin(),
        // and reach the request header as headers[1] or pop_back().
        request.headers = {{"Authorization", "Bearer " + token_}, {"X-Dyrex-Request", "1"}};
        return request;
    }
    // Declared before server_, so that it is destroyed after it: the server works on this backend
    // by reference.
    control_test::FakeBackend backend_;
    std::unique_ptr<control::ControlServer> server_;
    std::string token_;
    std::string port_;
};

TEST_F(Guarded, RefusesEachFaultWithItsOwnError) {
    struct Case {
        const char* what;
        HttpRequest request;
        int status;
        const char* error;
    };
    // Starts from a request that passes, so that the change is its single fault and the expected
    // error can come from one check only.
    auto with = [this](auto change) {
        HttpRequest request = good();
        change(request);
        return request;
    };
    // The faults sit close to what is right. "rebound name" has the server's port under another
    // name, "another port" the right address with port 1, and the two token lengths are 63 and 65
    // digits. "too large" announces 1048577 bytes, one more than 1 MiB, and sends none of them, so
    // the server must answer from the header alone instead of waiting for the body.
    const Case cases[] = {
        {"no Host", with([](HttpRequest& r) { r.no_host = true; }), 400, "host"},
        {"another host", with([](HttpRequest& r) { r.host = "evil.example:" + std::string("80"); }), 403, "host"},
        {"rebound name", with([this](HttpRequest& r) { r.host = "evil.example:" + port_; }), 403, "host"},
        {"another port", with([](HttpRequest& r) { r.host = "127.0.0.1:1"; }), 403, "host"},
        {"another origin", with([](HttpRequest& r) { r.headers.emplace_back("Origin", "http://evil.example"); }), 403, "origin"},
        {"sandboxed origin", with([](HttpRequest& r) { r.headers.emplace_back("Origin", "null"); }), 403, "origin"},
        {"https origin", with([this](HttpRequest& r) { r.headers.emplace_back("Origin", "https://127.0.0.1:" + port_); }), 403, "origin"},
        {"no token", with([](HttpRequest& r) { r.headers.erase(r.headers.begin()); }), 401, "token-missing"},
        {"wrong token", with([](HttpRequest& r) { r.headers[0].second = "Bearer 0123"; }), 401, "token-wrong"},
        {"token cut short", with([this](HttpRequest& r) { r.headers[0].second.pop_back(); }), 401, "token-wrong"},
        {"token and more", with([](HttpRequest& r) { r.headers[0].second += "0"; }), 401, "token-wrong"},
        {"wrong cookie", with([](HttpRequest& r) { r.headers[0] = {"Cookie", "dyrex_token=00"}; }), 401, "token-wrong"},
        {"PATCH", with([](HttpRequest& r) { r.method = "PATCH"; }), 405, "method"},
        {"OPTIONS preflight", with([](HttpRequest& r) { r.method = "OPTIONS"; }), 405, "method"},
        {"HEAD", with([](HttpRequest& r) { r.method = "HEAD"; }), 405, "method"},
        {"POST without the header", with([](HttpRequest& r) { r.method = "POST"; r.target = "/api/login"; r.headers.pop_back(); }), 403, "request-header"},
        {"header not 1", with([](HttpRequest& r) { r.method = "POST"; r.target = "/api/login"; r.headers[1].second = "yes"; }), 403, "request-header"},
        {"GET of a change", good("GET", "/api/login"), 405, "method"},
        {"POST of a reading", good("POST", "/api/status"), 405, "method"},
        {"unknown path", good("GET", "/api/nothing"), 404, "not-found"},
        {"too large, at the header",
         with([](HttpRequest& r) { r.method = "PUT"; r.body.assign(1024 * 1024 + 1, 'x'); r.send_body = false; }), 413, "too-large"},
    };
    for (const Case& c : cases) {
        const auto answer = exchange(server_->port(), c.request);
        EXPECT_EQ(answer.status, c.status) << c.what;
        // Several checks share a status, such as 403 for host, origin and request header, so the
        // error code has to show which one refused.
        EXPECT_NE(answer.body.find(std::string(R"("error":")") + c.error + "\""), std::string::npos)
            << c.what << ": " << answer.body;
        EXPECT_NE(answer.body.find(R"("message":")"), std::string::npos) << c.what;
        EXPECT_EQ(answer.headers.count("set-cookie"), 0U) << c.what;
        // Without this header a browser does not let a page of another origin read the answer. The
        // lower case spelling matches because parse_answer lowers the names.
        EXPECT_EQ(answer.headers.count("access-control-allow-origin"), 0U) << c.what;
    }
}

TEST_F(Guarded, TakesWhatIsRight) {
    auto with = [this](auto change) {
        HttpRequest request = good();
        change(request);
        return request;
    };
    const HttpRequest cases[] = {
        good(),
        with([this](HttpRequest& r) { r.host = "LOCALHOST:" + port_; }),
        with([this](HttpRequest& r) { r.host = "[::1]:" + port_; }),
        with([this](HttpRequest& r) { r.headers.emplace_back("Origin", "http://127.0.0.1:" + port_); }),
        with([this](HttpRequest& r) { r.headers[0] = {"Cookie", "theme=dark; dyrex_token=" + token_ + "; x=1"}; }),
        with([this](HttpRequest& r) { r.headers[0].second = "bearer  " + token_; }),
    };
    for (const HttpRequest& request : cases)
        EXPECT_EQ(exchange(server_->port(), request).status, 200) << request.host << " " << request.headers[0].second;
}

TEST_F(Guarded, RefusesABodyThatGrowsTooLargeAsItComes) {
    // No length in the header: chunks that add up to more than 1 MiB.
    const std::string chunk(64 * 1024, 'x');
    // Written by hand, because exchange() adds a Content-Length to a PUT. The token and the
    // request header are right, so the size is what gets refused.
    std::string text = "PUT /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + port_ + "\r\nAuthorization: Bearer " + token_ +
                       "\r\nX-Dyrex-Request: 1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    // The size line is hexadecimal: 10000 is 65536 bytes. 16 chunks would make exactly 1048576, so
    // the 17th takes the sum past the limit, to 1114112.
    for (int i = 0; i < 17; ++i)
        text += "10000\r\n" + chunk + "\r\n";
    text += "0\r\n\r\n";
    const auto answer = control_test::parse_answer(control_test::raw_exchange(server_->port(), text));
    EXPECT_EQ(answer.status, 413);
    EXPECT_NE(answer.body.find(R"("error":"too-large")"), std::string::npos) << answer.body;
}

TEST_F(Guarded, LogsInWithTheTokenAndSetsAStrictCookie) {
    HttpRequest wrong = good("POST", "/api/login");
    // Drops the token header and keeps the request header, as a client does that has yet to log
    // in. The token can then come from the body only.
    wrong.headers.erase(wrong.headers.begin());
    wrong.body = R"({"token": "not it"})";
    const auto refused = exchange(server_->port(), wrong);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.headers.count("set-cookie"), 0U);

    HttpRequest login = wrong;
    // The token is made of hex digits, so it needs no escaping in JSON.
    login.body = R"({"token": ")" + token_ + "\"}";
    const auto answer = exchange(server_->port(), login);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string cookie = answer.headers.at("set-cookie");
    // rfind from position 0 can match at the start only, so this tests the beginning of the
    // cookie. The semicolon shows that the value ends with the token.
    EXPECT_EQ(cookie.rfind("dyrex_token=" + token_ + ";", 0), 0U) << cookie;
    // HttpOnly keeps page scripts from reading the cookie, and SameSite=Strict keeps browsers from
    // sending it with requests that another site starts.
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

    HttpRequest later;
    // Sends back name and value without the attributes, as a browser does. There is no
    // X-Dyrex-Request here: a GET that reads passes without it.
    later.headers = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
    EXPECT_EQ(exchange(server_->port(), later).status, 200);
}

TEST(ControlToken, IsMadeOnceAndKeptPrivate) {
    // Neither of the two last folders exists yet, so the call has to make both.
    const std::string dir = dyrex_test::make_temp_dir("token") + "/new/state";
    std::string first, second, path, why;
    ASSERT_TRUE(control::load_or_make_token(dir, &first, &path, &why)) << why;
    EXPECT_EQ(path, (std::filesystem::path(dir) / "control.token").string());
    EXPECT_EQ(first.size(), 64U);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The second call must find the file of the first. A new token here would lock out clients
    // that hold the old one.
    ASSERT_TRUE(control::load_or_make_token(dir, &second, &path, &why)) << why;
    EXPECT_EQ(second, first);
#ifndef _WIN32
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    ::chmod(path.c_str(), 0644);
    // A file that others may read is refused, not quietly repaired. The mode goes back to 0600
    // afterwards so that the next refusal can only be about the content.
    EXPECT_FALSE(control::load_or_make_token(dir, &second, &path, &why));
    EXPECT_NE(why.find("may be read by others"), std::string::npos) << why;
    ::chmod(path.c_str(), 0600);
#endif
    // Truncating an existing file keeps its mode.
    std::ofstream(path, std::ios::trunc) << "short\n";
    EXPECT_FALSE(control::load_or_make_token(dir, &second, &path, &why));
    EXPECT_NE(why.find("does not hold a token"), std::string::npos) << why;

    std::string other;
    ASSERT_TRUE(control::load_or_make_token(dyrex_test::make_temp_dir("token"), &other, &path, &why));
    // Another folder gives another token, so the token is neither fixed nor the same for the whole
    // machine.
    EXPECT_NE(other, first);
}

TEST(ControlToken, ComparesWholeTokensOnly) {
    EXPECT_TRUE(control::tokens_equal("abc", "abc"));
    // Covers a missing end, a wrong last letter, a letter too many, another case and a missing
    // start, so a comparison that stops at the shorter length would fail.
    for (const char* wrong : {"", "ab", "abd", "abcd", "Abc", "bc"})
        EXPECT_FALSE(control::tokens_equal(wrong, "abc")) << wrong;
}

TEST(ControlGuard, AcceptsTheHostsOfEachKindOfAddress) {
    struct Case {
        control::GuardRules rules;
        const char* host;
        bool ok;
    };
    const auto loop = control::host_rules("127.0.0.1", 8088, true, false);
    const auto lan = control::host_rules("192.168.1.20", 80, false, false);
    const auto any = control::host_rules("0.0.0.0", 8088, false, true);
    const Case cases[] = {
        {loop, "127.0.0.1:8088", true},   {loop, "localhost:8088", true},  {loop, "[::1]:8088", true},
        {loop, "127.0.0.1", false},       {loop, "127.0.0.2:8088", false}, {loop, "rebound.example:8088", false},
        {lan, "192.168.1.20", true},      {lan, "192.168.1.20:80", true},  {lan, "localhost:80", false},
        {any, "drivebox.local:8088", true}, {any, "10.0.0.5:8088", true},  {any, "drivebox.local:80", false},
        {any, "drivebox.local", false},   {any, "a@b:8088", false},
    };
    for (const Case& c : cases) {
        control::RequestHead head;
        head.method = "GET";
        head.host = c.host;
        // A value returned by check_request is a refusal, hence the negation.
        EXPECT_EQ(!control::check_request(c.rules, head, true).has_value(), c.ok) << c.host;
    }
}

} // namespace
