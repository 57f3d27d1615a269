// The checks every request passes before any route sees it.
//
// A request is refused, and nothing is done, when
//   - its Host header is missing (400 "host") or names another host or port
//     than the server's own (403 "host"): a page whose name was made to
//     point at 127.0.0.1 (DNS rebinding) still sends its own name;
//   - it has an Origin header other than http:// and its own Host (403
//     "origin"): a page of another site, or a sandboxed one ("null");
//   - the server needs a token and the request carries none (401
//     "token-missing") or a wrong one (401 "token-wrong"), in an
//     "Authorization: Bearer TOKEN" header or the cookie dyrex_token;
//   - its method is neither GET nor one that changes something
//     (POST, PUT, DELETE): 405 "method";
//   - it changes something without the header X-Dyrex-Request: 1 (403
//     "request-header"), which a form or a plain link of another site cannot
//     add and a cross-site script may add only after a CORS preflight that
//     this server never answers.
// The login route takes its token from the request body, so the token check
// is left to it (needs_token false).
//
// Index:
//   RequestHead     the parts of a request that the checks read
//   GuardRules      what the server accepts
//   Refusal         status, error word and sentence of a refused request
//   check_request   the first check that fails, if any
//   host_rules      the Host values a server on an address accepts
//   request_token   the token a request carries, if any
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace control {

inline constexpr const char* request_header_name = "X-Dyrex-Request";
inline constexpr const char* token_cookie_name = "dyrex_token";

struct RequestHead {
    std::string method;         // as sent: "GET", "POST", ...
    std::string host;           // the Host header; empty when missing
    std::optional<std::string> origin;
    std::string authorization;  // the Authorization header
    std::string cookie;         // the Cookie header
    std::string request_header; // the X-Dyrex-Request header
};

struct GuardRules {
    bool token_required = false;
    std::string token;
    std::vector<std::string> hosts; // accepted Host values, lower case; empty: any host ...
    std::string port;               // ... whose port is this one
};

struct Refusal {
    int status;          // 4xx
    std::string error;   // one word: "host", "origin", "token-missing", ...
    std::string message; // a sentence saying what was wrong and what to do
};

// The first of the checks above that the request fails; none when it passes.
[[nodiscard]] std::optional<Refusal> check_request(const GuardRules& rules, const RequestHead& head,
                                                   bool needs_token);

// The Host values accepted by a server listening on host (a literal without
// brackets) and port: the literal with the port (and without it on port 80),
// and for loopback also localhost, 127.0.0.1 and [::1]. For a wildcard
// address (0.0.0.0, ::) no list: any host on the port, the token guarding it.
[[nodiscard]] GuardRules host_rules(const std::string& host, std::uint16_t port, bool loopback,
                                    bool wildcard);

// The token in an Authorization: Bearer header, else in the dyrex_token
// cookie; empty when neither carries one.
[[nodiscard]] std::string request_token(const RequestHead& head);

} // namespace control
