// The event stream: events published from another thread reach a client
// that follows GET /api/events, gathered into at most ten messages a second,
// with what did not fit counted as folded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "control.h"
#include "fake_backend.h"
#include "http_client.h"

namespace {

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class Events : public ::testing::Test {
  protected:
    void SetUp() override {
        control::ControlConfig config;
        config.address = "127.0.0.1:0";
        std::string why;
        server_ = control::ControlServer::start(config, backend_, &why);
        ASSERT_NE(server_, nullptr) << why;
    }
    // Follows the stream for ms milliseconds while publish runs on a thread
    // of its own, as the drive server's loop would publish.
    template <typename Publish>
    std::string follow(int ms, Publish publish) {
        std::atomic<bool> stop{false};
        std::thread publisher([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150)); // the client is in
            publish(stop);
        });
        const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                                    "\r\n\r\n";
        const std::string bytes = control_test::raw_exchange(server_->port(), request, ms);
        stop = true;
        publisher.join();
        return bytes;
    }
    control_test::FakeBackend backend_;
    std::unique_ptr<control::ControlServer> server_;
};

TEST_F(Events, ReachAFollowerGatheredAndEscaped) {
    server_->publish({"request", 'z', 0, 0, 0, "before anyone listened"});
    const std::string bytes = follow(600, [this](std::atomic<bool>&) {
        server_->publish({"request", 'd', 4, 1, 0, ""});
        server_->publish({"mount", 'e', -1, -1, -1, std::string("NAME\"\x01\xfe", 7)});
        server_->publish({"line", 0, -1, -1, -1, "a bad checksum"});
    });
    const auto answer = control_test::parse_answer(bytes);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers.at("content-type"), "text/event-stream");
    EXPECT_EQ(answer.headers.count("access-control-allow-origin"), 0U);
    EXPECT_NE(answer.body.find(R"(data: {"events":[{"drive":"d","kind":"request","result":0,"sector":1,"track":4},)"
                               R"({"drive":"e","kind":"mount","text":"NAME\"\u0001\ufffd"},)"
                               R"({"kind":"line","text":"a bad checksum"}],"folded":0})" "\n\n"),
              std::string::npos)
        << answer.body;
    EXPECT_EQ(answer.body.find("before anyone listened"), std::string::npos);
}

TEST_F(Events, AreFoldedToTenMessagesASecond) {
    std::size_t published = 0;
    const std::string bytes = follow(1300, [&](std::atomic<bool>& stop) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!stop && std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < 50; ++i, ++published)
                server_->publish({"request", 'd', 1, i, 0, ""});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::size_t messages = count_of(bytes, "data: ");
    EXPECT_GE(messages, 5U) << bytes.substr(0, 2000);
    EXPECT_LE(messages, 13U); // ten a second, and a tick either side
    EXPECT_GT(published, 2000U);
    EXPECT_LE(count_of(bytes, R"("kind":"request")"), messages * control::event_batch);
    // Under the flood every message had more than it could hold, but for the
    // ticks at its start and end, which a loaded machine may catch half full.
    EXPECT_LE(count_of(bytes, R"("folded":0})"), 2U) << bytes.substr(0, 2000);
}

TEST_F(Events, StopWithTheServer) {
    std::thread follower([this] {
        const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                                    "\r\n\r\n";
        control_test::raw_exchange(server_->port(), request, 5000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    server_->stop(); // closes the stream, so the follower's read ends at once
    follower.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

} // namespace
