// A small HTTP/1.1 client of the control tests: it sends the bytes of a
// request exactly as a test writes them (so that a test can send a wrong
// Host, a forged Origin or a header without its body) to a port on
// 127.0.0.1, reads the answer to the end and splits it.
//
// Index:
//   raw_exchange   send bytes, read until the server closes (per platform)
//   exchange       raw_exchange, the answer split
//   HttpRequest    a request built from its parts
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace control_test {

struct HttpAnswer {
    int status = 0;                            // 0: no answer
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// Connects to 127.0.0.1:port, sends request, reads until the server closes
// or limit_ms pass (then closes itself: how a test follows a stream for a
// while). The bytes read.
std::string raw_exchange(std::uint16_t port, const std::string& request, int limit_ms = 10000);

HttpAnswer parse_answer(const std::string& bytes);

struct HttpRequest {
    std::string method = "GET";
    std::string target = "/api/status";
    std::vector<std::pair<std::string, std::string>> headers; // after Host
    std::string host;   // empty: 127.0.0.1:PORT
    bool no_host = false;
    std::string body;
    bool send_body = true; // false: Content-Length goes out without the body
};

// Sends request (with Connection: close and the Content-Length of its body)
// and returns the answer.
HttpAnswer exchange(std::uint16_t port, const HttpRequest& request);

} // namespace control_test
