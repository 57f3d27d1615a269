// Splitting [ADDRESS:]PORT (address.h). Whether the host is a well-formed
// literal is checked where the socket is opened (http.cpp), by the same
// parser that opens it.
#include "address.h"

namespace control {

namespace {

bool parse_port(const std::string& text, std::uint16_t* port) {
    if (text.empty() || text.size() > 5)
        return false;
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535)
        return false;
    *port = static_cast<std::uint16_t>(value);
    return true;
}

// The host part of "HOST:PORT" or "[HOST]:PORT"; false when its form is wrong.
bool split_host(const std::string& text, std::string* host, std::string* port) {
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        *host = text.substr(1, close - 1);
        *port = text.substr(close + 2);
        return !host->empty();
    }
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        host->clear();
        *port = text;
        return true;
    }
    *host = text.substr(0, colon);
    *port = text.substr(colon + 1);
    // An IPv6 literal must be in brackets, so that its last group is never
    // taken for the port.
    return !host->empty() && host->find(':') == std::string::npos;
}

} // namespace

bool parse_control_address(const std::string& text, ControlAddress* out, std::string* why) {
    std::string host;
    std::string port;
    if (!split_host(text, &host, &port)) {
        *why = "The control address " + text +
               " is not of the form [ADDRESS:]PORT; write an IPv6 address in brackets, as [::1]:8088.";
        return false;
    }
    ControlAddress result;
    if (!parse_port(port, &result.port)) {
        *why = "The control address " + text + " has no port from 0 to 65535 after its last colon.";
        return false;
    }
    if (host == "localhost")
        host = "127.0.0.1";
    if (!host.empty())
        result.host = host;
    *out = result;
    return true;
}

} // namespace control
