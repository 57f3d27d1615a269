// The checks of every request (guard.h).
#include "guard.h"

#include <algorithm>
#include <cctype>

#include "token.h"

namespace control {

namespace {

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for a negative char, which
    // a header byte above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool host_accepted(const GuardRules& rules, const std::string& host) {
    const std::string value = lower(host);
    // An empty list is what host_rules leaves for a wildcard address; otherwise the whole value,
    // port included, must equal a listed one.
    if (!rules.hosts.empty())
        return std::find(rules.hosts.begin(), rules.hosts.end(), value) != rules.hosts.end();
    // Any host name, on the server's port.
    const auto colon = value.rfind(':');
    // The last colon is used, so "[::1]:8080" still yields port 8080. With port 8080, "nas:8080"
    // passes, while "nas" (no port) and ":8080" (no name) do not.
    return colon != std::string::npos && colon > 0 && value.substr(colon + 1) == rules.port &&
           value.find_first_of("/\\@?# ") == std::string::npos;
}

std::string cookie_value(const std::string& header, const std::string& name) {
    std::size_t at = 0;
    while (at <= header.size()) {
        // For the last pair find gives npos, which min turns into the header's size; at then
        // becomes size + 1 and the loop ends.
        const auto end = std::min(header.find(';', at), header.size());
        const std::string pair = trim(header.substr(at, end - at));
        // The size test comes first so that pair[name.size()] exists; the '=' there keeps a cookie
        // whose name merely starts with this one from matching.
        if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 && pair[name.size()] == '=')
            return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

std::optional<Refusal> check_token(const GuardRules& rules, const RequestHead& head) {
    const std::string given = request_token(head);
    if (given.empty())
        return Refusal{401, "token-missing",
                       "This server needs its control token: send it as \"Authorization: Bearer TOKEN\" "
                       "or log in first."};
    if (!tokens_equal(given, rules.token))
        return Refusal{401, "token-wrong", "The control token sent is not this server's; send the one in its token file."};
    return std::nullopt;
}

} // namespace

// A Bearer token wins over the cookie, even when it is wrong. Any other scheme, or "Bearer" with
// nothing after it (trimmed to 6 characters), falls back to the cookie; empty when neither is
// there.
std::string request_token(const RequestHead& head) {
    const std::string auth = trim(head.authorization);
    if (auth.size() > 7 && lower(auth.substr(0, 7)) == "bearer ")
        return trim(auth.substr(7));
    return cookie_value(head.cookie, token_cookie_name);
}

// The first check that fails decides the answer. Host comes before Origin, which is compared with
// it, and the token is checked before a GET is let through.
std::optional<Refusal> check_request(const GuardRules& rules, const RequestHead& head, bool needs_token) {
    if (head.host.empty())
        return Refusal{400, "host", "The request has no Host header; send the server's address and port in it."};
    if (!host_accepted(rules, head.host))
        return Refusal{403, "host", "The Host header names another server than this one; "
                                    "use the address and port the server listens on."};
    if (head.origin && lower(*head.origin) != "http://" + lower(head.host))
        return Refusal{403, "origin", "The request comes from a page of another site (Origin " + *head.origin +
                                          "); only the server's own pages may use it."};
    if (rules.token_required && needs_token)
        if (auto refused = check_token(rules, head))
            return refused;
    const std::string& m = head.method;
    if (m == "GET")
        return std::nullopt;
    if (m != "POST" && m != "PUT" && m != "DELETE")
        return Refusal{405, "method", "The method " + m + " is not served; use GET to read, and POST, PUT or DELETE to change."};
    // A plain HTML form cannot set a header of its own, so a form post from another page stops
    // here.
    if (trim(head.request_header) != "1")
        return Refusal{403, "request-header", std::string("A request that changes something must carry the header ") +
                                                  request_header_name + ": 1."};
    return std::nullopt;
}

GuardRules host_rules(const std::string& host, std::uint16_t port, bool loopback, bool wildcard) {
    GuardRules rules;
    rules.port = std::to_string(port);
    if (wildcard)
        return rules;
    std::vector<std::string> names;
    // An IPv6 address stands in brackets in a Host header: "::1" becomes "[::1]".
    names.push_back(host.find(':') == std::string::npos ? lower(host) : "[" + lower(host) + "]");
    if (loopback)
        for (const char* name : {"localhost", "127.0.0.1", "[::1]"})
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
    for (const auto& name : names) {
        rules.hosts.push_back(name + ":" + rules.port);
        // HTTP clients leave the default port out of Host, so port 80 needs both "localhost:80"
        // and "localhost".
        if (port == 80)
            rules.hosts.push_back(name);
    }
    return rules;
}

} // namespace control
