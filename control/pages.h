// The browser page's files (web.h) as answers of the control server: / (the
// page), /login (the login form) and /ui/... (its styles and scripts).
//
// They need no token, since they hold nothing of the server's (the page asks
// the API for everything, and the API needs the token), and every answer
// carries a Content-Security-Policy that lets the page load and run only
// what comes from this server: no inline script, no other host, no framing
// by another site.
//
// Index:
//   is_page_path  whether a path is one of the page's
//   page_reply    the answer for such a path
#pragma once

#include <string>

#include "api.h"

namespace control {

inline constexpr const char* page_policy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// "/", "/login" and everything under "/ui/" (path without its query).
[[nodiscard]] bool is_page_path(const std::string& path);

// The file for a GET of path, 404 "not-found" for a page path that holds
// none, 405 "method" for any other method.
[[nodiscard]] Reply page_reply(const std::string& method, const std::string& path);

} // namespace control
