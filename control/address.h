// The control address as a user writes it: [ADDRESS:]PORT.
//
// PORT is 0 to 65,535 (0: a port the system picks). ADDRESS is an IPv4
// literal (127.0.0.1, 0.0.0.0, 192.168.1.20), an IPv6 literal in brackets
// ([::1], [::]) or the name localhost; without it the server listens on
// loopback only (127.0.0.1). No other host name is taken: a name would have
// to be looked up, and what it resolves to could change under a running
// server.
//
// Index:
//   parse_control_address  split [ADDRESS:]PORT, or say what is wrong
#pragma once

#include <cstdint>
#include <string>

namespace control {

struct ControlAddress {
    std::string host = "127.0.0.1"; // a literal, without brackets
    std::uint16_t port = 0;
};

// Splits text into address and port. True with *out filled in; false with a
// sentence in *why naming what is wrong.
[[nodiscard]] bool parse_control_address(const std::string& text, ControlAddress* out,
                                         std::string* why);

} // namespace control
