// The HTTP requests of dyrexctl (http.h), and the only source that includes
// Boost.Beast. Each step runs as an asynchronous operation on an io_context
// of the call's own, which the call runs until the step is done: so the
// stream's time limits apply (a plain blocking read of Asio would wait for
// ever), while to the caller every function is an ordinary blocking call.
#include "http.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <limits>

namespace ctl {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::chrono::seconds connect_limit{5};
constexpr std::chrono::seconds answer_limit{60};
// Given to the parser in http_call, so that a longer body ends the read with an error instead of
// filling memory. http_follow lifts the limit, as a stream has no known length.
constexpr std::uint64_t answer_body_limit = 16 * 1024 * 1024; // the largest image is 4 MiB

// The members' order matters: stream is built on ioc, so ioc is declared first and destroyed last.
// buffer belongs to the connection because a read may take in more than was asked for: bytes of
// the body that come along with the header wait there for the next read.
struct Connection {
    net::io_context ioc;
    beast::tcp_stream stream{ioc};
    beast::flat_buffer buffer;
};

// Starts one asynchronous step and runs the io_context until it is done;
// its error code.
template <typename Start>
beast::error_code step(Connection& c, Start start) {
    // Stands as the result if run returns without the handler having been called, so a step that
    // did not finish is not taken for a success.
    beast::error_code result = net::error::operation_aborted;
    // The extra arguments are dropped, since a connect hands over an error code alone while reads
    // and writes add a byte count. Holding result by reference works because run ends before this
    // function returns.
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    // Once run has used up its work the io_context counts as stopped, and a further run would
    // return at once. Without the restart, the second step on a connection would not take place.
    c.ioc.restart();
    c.ioc.run();
    return result;
}

std::string reason(const beast::error_code& ec, std::chrono::seconds limit) {
    if (ec == beast::error::timeout)
        return "nothing answered within " + std::to_string(limit.count()) + " seconds";
    return ec.message();
}

bool connect(Connection& c, const Settings& settings, std::string* why) {
    beast::error_code ec;
    const auto address = net::ip::make_address(settings.host, ec);
    if (ec) {
        *why = "The control address " + settings.shown + " is not an address to connect to.";
        return false;
    }
    const tcp::endpoint endpoint{address, settings.port};
    c.stream.expires_after(connect_limit);
    ec = step(c, [&](auto handler) { c.stream.async_connect(endpoint, handler); });
    if (ec) {
        *why = "Cannot reach dyrex at " + settings.shown + " (" + reason(ec, connect_limit) +
               "). Start dyrex with --control " + settings.control +
               ", or give the address it serves: dyrexctl --control [ADDRESS:]PORT.";
        return false;
    }
    return true;
}

// Names the 60 seconds of answer_limit, so it fits the steps after connect; connect words its own
// failure with the 5 seconds.
std::string broken(const Settings& settings, const beast::error_code& ec) {
    return "dyrex at " + settings.shown + " gave no answer (" + reason(ec, answer_limit) +
           "); see whether it still runs.";
}

// Sends the request of call, its header as the server wants it.
bool send(Connection& c, const Settings& settings, const HttpCall& call, std::string* why) {
    http::request<http::string_body> req{http::string_to_verb(call.method), call.target, 11};
    req.set(http::field::host, settings.host_header);
    req.set(http::field::user_agent, "dyrexctl");
    req.set(http::field::connection, "close");
    if (!settings.token.empty())
        req.set(http::field::authorization, "Bearer " + settings.token);
    if (call.method != "GET")
        req.set("X-Dyrex-Request", "1");
    if (!call.content_type.empty())
        req.set(http::field::content_type, call.content_type);
    req.body() = call.body;
    // Sets Content-Length from the body, so it must come after the body is assigned.
    req.prepare_payload();
    // Replaces the time limit left from connect. It is a single deadline for what follows:
    // http_call does not set it again, so sending and reading the answer share the 60 seconds.
    c.stream.expires_after(answer_limit);
    const auto ec = step(c, [&](auto handler) { http::async_write(c.stream, req, handler); });
    if (ec) {
        *why = broken(settings, ec);
        return false;
    }
    return true;
}

void close(Connection& c) {
    // An error here is of no use to the caller: the server may have closed its side first.
    beast::error_code ignored;
    c.stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    c.stream.close();
}

} // namespace

// True means that an answer came, not that the server agreed: a status such as 404 also returns
// true, and the caller must look at answer->status.
bool http_call(const Settings& settings, const HttpCall& call, HttpAnswer* answer, std::string* why) {
    Connection c;
    if (!connect(c, settings, why) || !send(c, settings, call, why))
        return false;
    http::response_parser<http::string_body> parser;
    parser.body_limit(answer_body_limit);
    const auto ec = step(c, [&](auto handler) { http::async_read(c.stream, c.buffer, parser, handler); });
    close(c);
    if (ec) {
        *why = broken(settings, ec);
        return false;
    }
    const auto& res = parser.get();
    answer->status = static_cast<int>(res.result_int());
    answer->content_type = std::string(res[http::field::content_type]);
    answer->body = res.body();
    return true;
}

bool http_follow(const Settings& settings, const std::string& target, HttpAnswer* answer,
                 const std::function<bool(std::string_view)>& on_piece, std::string* why) {
    Connection c;
    HttpCall call;
    call.target = target;
    if (!connect(c, settings, why) || !send(c, settings, call, why))
        return false;
    http::response_parser<http::buffer_body> parser;
    // Beast's default limit for an answer's body would otherwise end a long stream with an error.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    auto ec = step(c, [&](auto handler) { http::async_read_header(c.stream, c.buffer, parser, handler); });
    if (ec) {
        *why = broken(settings, ec);
        return false;
    }
    answer->status = static_cast<int>(parser.get().result_int());
    answer->content_type = std::string(parser.get()[http::field::content_type]);
    // An answer with another status is an ordinary, finite one, so it keeps the deadline set in
    // send and is gathered in answer->body. on_piece is not called for it.
    const bool streaming = answer->status == 200;
    if (streaming)
        c.stream.expires_never();
    char piece[4096];
    while (!parser.is_done()) {
        // The body type writes into memory lent to it and moves data and size on as it fills, so
        // both are set afresh for each turn.
        parser.get().body().data = piece;
        parser.get().body().size = sizeof piece;
        ec = step(c, [&](auto handler) { http::async_read(c.stream, c.buffer, parser, handler); });
        // Means that piece is full and the body goes on, which is no failure; the next turn lends
        // the array again.
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec) {
            close(c);
            *why = broken(settings, ec);
            return false;
        }
        // size now holds the room left over: with 3796 of 4096 left, the piece is 300 bytes long.
        // got points into piece, so on_piece must copy what it wants to keep.
        const std::string_view got(piece, sizeof piece - parser.get().body().size);
        if (!streaming)
            answer->body.append(got);
        else if (!got.empty() && !on_piece(got))
            break;
    }
    close(c);
    return true;
}

} // namespace ctl
