// The HTTP transport of the control server (control.h), and the only source
// that includes Boost.Beast: a listener and one connection object per
// client, all run by one io_context on the server's own thread. A request's
// header is checked (guard.h) before its body is read, so a refused or
// oversized request costs no more than its header; then the route answers
// (api.h).
#include "control.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "address.h"
#include "api.h"
#include "events.h"
#include "token.h"

namespace control {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::chrono::seconds idle_limit{30};
constexpr std::uint32_t header_limit = 16 * 1024;

// Hands work from the drive server's thread to the control server's, for
// as long as that runs: a command's result may come after the control server
// stopped, and must then find nothing to do.
struct Relay {
    void run(std::function<void()> work) {
        std::lock_guard<std::mutex> hold(lock);
        if (ioc != nullptr)
            net::post(*ioc, std::move(work));
    }
    void close() {
        std::lock_guard<std::mutex> hold(lock);
        ioc = nullptr;
    }
    std::mutex lock;
    net::io_context* ioc = nullptr;
};

class Connection;

// What every connection shares; it outlives the io_context that runs them.
struct Shared {
    Backend& backend;
    GuardRules rules;
    std::size_t body_limit;
    int max_connections;
    std::chrono::milliseconds command_limit;
    std::atomic<int> connections{0};
    std::shared_ptr<Relay> relay = std::make_shared<Relay>();
    EventFeed feed{};
    std::vector<std::shared_ptr<Connection>> listeners{}; // the event streams
    std::function<void()> wake_ticker{};                  // starts the event ticks
};

RequestHead head_of(const http::request<http::string_body>& req) {
    RequestHead head;
    head.method = std::string(req.method_string());
    head.host = std::string(req[http::field::host]);
    if (req.find(http::field::origin) != req.end())
        head.origin = std::string(req[http::field::origin]);
    head.authorization = std::string(req[http::field::authorization]);
    head.cookie = std::string(req[http::field::cookie]);
    head.request_header = std::string(req[request_header_name]);
    return head;
}

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, Shared& shared)
        : stream_(std::move(socket)), shared_(shared), command_timer_(stream_.get_executor()) {
        ++shared_.connections;
    }
    ~Connection() { --shared_.connections; }
    void start() { read_header(); }

  private:
    void read_header() {
        parser_.emplace();
        parser_->header_limit(header_limit);
        parser_->body_limit(shared_.body_limit);
        stream_.expires_after(idle_limit);
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&Connection::on_header, shared_from_this()));
    }

    void on_header(beast::error_code ec, std::size_t) {
        if (ec)
            return refuse_unreadable(ec);
        const auto& req = parser_->get();
        const Request request{head_of(req), std::string(req.target()), {}};
        if (auto refused = check_request(shared_.rules, request.head, route_needs_token(request.target)))
            return send(error_reply(refused->status, refused->error, refused->message), false);
        const auto length = parser_->content_length();
        if (length && *length > shared_.body_limit)
            return send(too_large(), false);
        if (beast::iequals(req[http::field::expect], "100-continue"))
            return send_continue();
        read_body();
    }

    void send_continue() {
        continue_.emplace(http::status::continue_, parser_->get().version());
        http::async_write(stream_, *continue_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->close();
            self->read_body();
        });
    }

    void read_body() {
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Connection::on_body, shared_from_this()));
    }

    void on_body(beast::error_code ec, std::size_t) {
        if (ec)
            return refuse_unreadable(ec);
        auto req = parser_->release();
        Request request{head_of(req), std::string(req.target()), std::move(req.body())};
        Outcome outcome = answer(request);
        if (outcome.command)
            return run_command(*outcome.command, std::move(outcome.finish), req.keep_alive());
        if (outcome.events)
            return follow_events();
        send(outcome.reply, req.keep_alive());
    }

  public:
    // Queues text for an event stream; a client that falls a quarter of a
    // megabyte behind is dropped.
    void push(std::string text) {
        backlog_ += text.size();
        if (backlog_ > 256 * 1024)
            return close();
        outbox_.push_back(std::move(text));
        if (!writing_)
            write_next();
    }
    bool closed() const { return closed_; }

  private:
    // The event stream: a header without a length, then the messages until
    // the client goes.
    void follow_events() {
        stream_.expires_never();
        if (shared_.listeners.empty())
            shared_.feed.clear(); // what happened before anyone listened
        shared_.listeners.push_back(shared_from_this());
        shared_.wake_ticker();
        push("HTTP/1.1 200 OK\r\nServer: dyrex\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
             "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n: following\n\n");
    }

    void write_next() {
        if (outbox_.empty() || closed_) {
            writing_ = false;
            return;
        }
        writing_ = true;
        current_ = std::move(outbox_.front());
        outbox_.pop_front();
        net::async_write(stream_, net::buffer(current_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->backlog_ -= n;
            if (ec)
                return self->close();
            self->write_next();
        });
    }

    Outcome answer(const Request& request) {
        try {
            return handle_request(ApiContext{shared_.rules, shared_.backend}, request);
        } catch (const std::exception& e) {
            return {error_reply(500, "internal", std::string("The control server failed: ") + e.what() + "."), {}};
        }
    }

    // Posts the command to the drive server and answers with its result,
    // or with 504 "timeout" after the command limit without one. The result comes on the drive
    // server's thread and is relayed to this one; only the first of the two
    // answers, and the result holds the connection only weakly.
    void run_command(const DriveCommand& command, std::function<Reply(const CommandResult&)> finish, bool keep_alive) {
        const unsigned serial = ++command_serial_;
        stream_.expires_never();
        command_timer_.expires_after(shared_.command_limit);
        command_timer_.async_wait([self = shared_from_this(), serial, keep_alive](beast::error_code ec) {
            if (ec || self->command_serial_ != serial)
                return;
            ++self->command_serial_;
            self->send(error_reply(504, "timeout", "The drive server did not run the command in time; "
                                                   "see GET /api/status for whether it ran later."), keep_alive);
        });
        std::weak_ptr<Connection> weak = shared_from_this();
        shared_.backend.post(command, [relay = shared_.relay, weak, serial, keep_alive,
                                       finish = std::move(finish)](const CommandResult& result) {
            relay->run([weak, serial, keep_alive, result, finish] {
                const auto self = weak.lock();
                if (!self || self->command_serial_ != serial)
                    return;
                ++self->command_serial_;
                self->command_timer_.cancel();
                self->send(finish ? finish(result) : command_reply(result), keep_alive);
            });
        });
    }

    Reply too_large() const {
        return error_reply(413, "too-large", "The request body is larger than " +
                                                 std::to_string(shared_.body_limit) + " bytes, the most taken.");
    }

    // A request that could not be read: answered when its bytes were not
    // HTTP or too many, else (the client went, or fell silent) just closed.
    void refuse_unreadable(beast::error_code ec) {
        if (ec == http::error::body_limit)
            return send(too_large(), false);
        if (ec == http::error::header_limit)
            return send(error_reply(431, "header-too-large", "The request's header is larger than 16 KiB."), false);
        if (ec.category() == beast::error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
            ec != http::error::partial_message)
            return send(error_reply(400, "bad-request", "The request is not well-formed HTTP/1.1."), false);
        close();
    }

    void send(const Reply& reply, bool keep_alive) {
        auto& res = response_.emplace(static_cast<http::status>(reply.status), 11);
        res.set(http::field::server, "dyrex");
        res.set(http::field::content_type, reply.content_type);
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        for (const auto& [name, value] : reply.headers)
            res.insert(name, value);
        res.keep_alive(keep_alive);
        res.body() = reply.body;
        res.prepare_payload();
        http::async_write(stream_, res, [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
            if (ec)
                return self->close();
            if (!keep_alive)
                return self->drain();
            self->read_header();
        });
    }

    // After a last answer: no more to send, and what the client still sends
    // (the body of a refused request) is read and dropped for a while, so
    // that closing with unread bytes does not reset the connection before
    // the client has read the answer.
    void drain() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(std::chrono::seconds(2));
        drain_more();
    }

    void drain_more() {
        stream_.async_read_some(net::buffer(scrap_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ > 2 * self->shared_.body_limit)
                return self->close();
            self->drain_more();
        });
    }

    void close() {
        closed_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    Shared& shared_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::empty_body>> continue_;
    std::optional<http::response<http::string_body>> response_;
    char scrap_[4096];
    std::size_t drained_ = 0;
    net::steady_timer command_timer_;
    unsigned command_serial_ = 0; // changes once a command is answered
    std::deque<std::string> outbox_; // an event stream's messages to send
    std::string current_;
    std::size_t backlog_ = 0;
    bool writing_ = false;
    bool closed_ = false;
};

} // namespace

struct ControlServer::Impl {
    Impl(Backend& backend, const ControlConfig& config)
        : shared{backend, {}, config.body_limit, config.max_connections,
                 std::chrono::milliseconds(config.command_timeout_ms)} {}

    void accept() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted || !acceptor.is_open())
                return;
            if (ec) {
                // Out of descriptors, say: try again shortly rather than spin.
                retry.expires_after(std::chrono::milliseconds(100));
                retry.async_wait([this](beast::error_code wait) {
                    if (!wait)
                        accept();
                });
                return;
            }
            if (shared.connections < shared.max_connections)
                std::make_shared<Connection>(std::move(socket), shared)->start();
            accept(); // a socket over the limit is closed as it goes out of scope
        });
    }

    bool listen(const ControlAddress& where, bool require_token, std::string* why);

    // Every 100 ms while a client follows the events: what came since, as
    // one message to each; a comment now and then keeps a quiet stream open.
    void tick() {
        std::erase_if(shared.listeners, [](const auto& c) { return c->closed(); });
        if (shared.listeners.empty()) {
            ticking = false;
            return;
        }
        std::vector<ControlEvent> events;
        std::size_t dropped = 0;
        shared.feed.take(&events, &dropped);
        std::string message;
        if (!events.empty() || dropped != 0)
            message = events_message(events, dropped), quiet_ticks = 0;
        else if (++quiet_ticks >= 150)
            message = ": quiet\n\n", quiet_ticks = 0;
        if (!message.empty())
            for (const auto& listener : shared.listeners)
                listener->push(message);
        arm_ticker();
    }
    void arm_ticker() {
        ticking = true;
        ticker.expires_after(std::chrono::milliseconds(100));
        ticker.async_wait([this](beast::error_code ec) {
            if (!ec)
                tick();
        });
    }

    Shared shared; // first: the connections that the io_context holds use it to the end
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    net::steady_timer ticker{ioc};
    net::steady_timer retry{ioc};
    bool ticking = false;
    int quiet_ticks = 0;
    std::thread thread;
    std::string host;
    std::uint16_t port = 0;
    std::string token_path;
    bool stopped = false;
};

bool ControlServer::Impl::listen(const ControlAddress& where, bool require_token, std::string* why) {
    beast::error_code ec;
    const auto address = net::ip::make_address(where.host, ec);
    if (ec) {
        *why = "The control address " + where.host + " is not an IPv4 address, an IPv6 address in brackets or localhost.";
        return false;
    }
    const tcp::endpoint endpoint{address, where.port};
    acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
    // On Windows this option would let a second program take the same port.
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        *why = "Cannot listen on " + where.host + " port " + std::to_string(where.port) + ": " + ec.message() + ".";
        return false;
    }
    host = where.host;
    port = acceptor.local_endpoint().port();
    shared.rules = host_rules(host, port, address.is_loopback(), address.is_unspecified());
    shared.rules.token_required = !address.is_loopback() || require_token;
    return true;
}

std::unique_ptr<ControlServer> ControlServer::start(const ControlConfig& config, Backend& backend, std::string* why) {
    ControlAddress where;
    if (!parse_control_address(config.address, &where, why))
        return nullptr;
    auto impl = std::make_unique<Impl>(backend, config);
    if (!impl->listen(where, config.require_token, why))
        return nullptr;
    if (impl->shared.rules.token_required) {
        std::string token;
        if (!load_or_make_token(config.state_dir, &token, &impl->token_path, why))
            return nullptr;
        impl->shared.rules.token = token;
    }
    impl->shared.relay->ioc = &impl->ioc;
    impl->shared.wake_ticker = [raw = impl.get()] {
        if (!raw->ticking)
            raw->arm_ticker();
    };
    impl->accept();
    Impl* raw = impl.get();
    raw->thread = std::thread([raw] {
        for (;;) {
            try {
                raw->ioc.run();
                return;
            } catch (const std::exception&) {
                // A handler's fault ends only its own connection; serve on.
            }
        }
    });
    return std::unique_ptr<ControlServer>(new ControlServer(std::move(impl)));
}

ControlServer::ControlServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ControlServer::~ControlServer() {
    stop();
}

void ControlServer::stop() {
    if (impl_->stopped)
        return;
    impl_->stopped = true;
    impl_->shared.relay->close();
    net::post(impl_->ioc, [impl = impl_.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        impl->retry.cancel();
        impl->ioc.stop();
    });
    impl_->thread.join();
    impl_->shared.listeners.clear(); // while the io_context they belong to is there
}

void ControlServer::publish(const ControlEvent& event) {
    impl_->shared.feed.push(event);
}

std::uint16_t ControlServer::port() const { return impl_->port; }
const std::string& ControlServer::host() const { return impl_->host; }
bool ControlServer::token_required() const { return impl_->shared.rules.token_required; }
const std::string& ControlServer::token_path() const { return impl_->token_path; }

} // namespace control
