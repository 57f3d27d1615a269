// web - the browser page of dyrex: the files of a page that shows the drives,
// the library, the files on a disk and what the PX-8 does, and changes them
// through the control API. The control server serves them (control/pages.h).
//
// How it works
// ------------
// The page is plain HTML, CSS and JavaScript modules (web/ui), built into the
// program as they are: embed.cmake turns each into bytes of a generated
// source at build time, so nothing is read from disk at run time and the
// page loads no fonts, scripts or styles from anywhere else. index.html is
// the page at /, login.html the login form at /login, and everything else
// lives under /ui/. The scripts put every name that comes from a disk (CP/M
// names are bytes from outside) into the page as text, never as markup.
//
// Index:
//   Asset       one file: the path it is served at, its content type, its bytes
//   find_asset  the file served at a path, if any
//   assets      every file
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace web {

struct Asset {
    std::string_view path;          // "/", "/login", "/ui/app.js", ...
    std::string_view content_type;  // "text/html; charset=utf-8", ...
    std::string_view body;
};

// The file served at path (without a query), or null.
[[nodiscard]] const Asset* find_asset(std::string_view path);

[[nodiscard]] std::span<const Asset> assets();

} // namespace web
