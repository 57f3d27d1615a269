// control - the control server of dyrex: a JSON API over HTTP through which
// a user, a client program or a browser page sees the drives and changes
// them while the server runs.
//
// How it works
// ------------
// ControlServer::start opens a socket on the control address
// ([ADDRESS:]PORT, address.h; loopback when no address is given) and answers
// on a thread of its own, which runs the HTTP library's event loop. That
// thread never touches the drive server's state: it reads the status
// snapshot and posts commands through a Backend (backend.h), so the protocol
// loop's waits on the serial line stay as they are and an HTTP request can
// never delay an exchange with the PX-8. (Polling the event loop from the
// protocol loop instead would cap the line's waits at a slice: 100 wake-ups
// a second for a 10 ms slice, and up to a slice's delay on each request.)
// One thread serves every connection in turn, at most 32 connections at
// once, each closed after 30 seconds without a complete request.
//
// Every request passes the checks of guard.h first (Host, Origin, token,
// method, the header X-Dyrex-Request: 1 on changes); a server on any address
// other than loopback needs a token (token.h), made at its first start into
// the state folder, and so does one on loopback when asked (require_token:
// a machine with other users, who can all reach loopback). A body longer than 1 MiB is refused with 413 as soon as
// its header says so (or as soon as it grows past that).
//
// The API (every answer JSON unless said otherwise; every refusal a 4xx
// with {"error": WORD, "message": SENTENCE} and nothing changed):
//   GET  /api/status   the drives D: to G: and the counters:
//        {"drives": [{"drive": "d", "kind": "empty|flat|d88|folder",
//          "served": bool, "read_only": bool, "name": TEXT,
//          "library_name": TEXT, "busy": bool, "unsaved": bool,
//          "write_guard": bool, "last_request": TEXT, "last_request_ms": N,
//          "reads": N, "writes": N, "errors": N}, ...],
//         "line": {"device": TEXT, "speed": N, "connected": bool,
//          "last_request_ms": N, "problems_recovered": N,
//          "last_problem": TEXT}, "exchanges": N, "commands": N}
//   POST /api/login    body {"token": TOKEN}, or the Authorization header:
//        sets the cookie dyrex_token (HttpOnly, SameSite=Strict, Path=/).
//        401 "token-wrong" / "token-missing" when it is not the token.
//   GET  /api/library  the library folder's entries (library.h):
//        {"library": [{"name": TEXT, "kind": "flat|d88|folder|damaged",
//          "size": BYTES, "mounted": ["d", ...], "reason": TEXT}, ...]}
//        ("reason" only for a damaged image); 404 "no-library" without one.
//   POST /api/library  body {"name": NAME, "kind": "flat"|"d88"}: a new
//        blank image with an empty CP/M volume; 201 with its entry.
//   GET  /api/library/NAME   the image's bytes (application/octet-stream).
//   PUT  /api/library/NAME[?replace=1]   the body stored as image NAME: 201
//        (200 when it replaced one) with the entry as the listing shows it.
//   POST /api/library/NAME/rename   body {"to": NEW, "replace": bool}.
//   DELETE /api/library/NAME   an image, or an empty folder.
//   GET  /api/library/NAME/files   the CP/M directory (files.h):
//        {"files": [{"name": "FOO.COM", "user": U, "size": BYTES,
//          "records": N, "read_only": bool, "system": bool,
//          "archive": bool}, ...], "free": BYTES, "capacity": BYTES,
//          "mounted": "d" or null}
//   GET  /api/library/NAME/files/FILE[?user=U][&text=1]   its bytes
//   PUT  /api/library/NAME/files/FILE[?user=U][&text=1][&replace=1]   the
//        body stored as FILE: 201 (200 when it replaced one) with
//        {"file": {...}} as the listing shows it.
//   DELETE /api/library/NAME/files/FILE[?user=U]   the file erased.
//   POST /api/library/NAME/check   {"ok": bool, "problems": [TEXT, ...],
//        "summary": TEXT}
//        FILE is a CP/M name, percent-encoded. Their errors: 400 "cpm-name"
//        / "user", 404 "not-found", 409 "exists" / "mounted" (an image a
//        drive serves) / "held" / "read-only", 422 "format", 507 "full";
//        a folder a drive serves is changed through that drive.
//   NAME is percent-encoded in the path. The library's errors: 400 "name"
//   (not a name of the library: a path, "..", a device, ...), 400 "body",
//   403 "outside" (a link out of the library), 404 "not-found", 409
//   "exists" / "mounted" / "held" / "not-empty" / "folder" / "too-large",
//   422 "format" (neither a 327,680-byte flat image nor a PX-8 D88 image).
//   POST /api/drives/DRIVE/mount     body {"name": NAME, "read_only": bool, "force": bool}
//   POST /api/drives/DRIVE/eject     body {"force": bool} (or none)
//   POST /api/drives/DRIVE/protect   body {"on": bool}
//        DRIVE is d to g, or d: to g:. Checked here (404 "drive", 400
//        "body", the library's errors for NAME), then posted to the drive
//        server, which runs it between two exchanges; the answer is the
//        status it left (as GET /api/status), the drive server's own
//        refusal (such as 409 "busy"), or 504 "timeout" when it gave no
//        result within 5 seconds (the command may still run).
//   GET  /api/events   server-sent events (text/event-stream), at most ten
//        messages a second: "data: {"events": [{"kind": ..., "drive": "d",
//        "track": T, "sector": S, "result": R, "text": ...}], "folded": N}"
//        with N the events left out (events.h).
// Errors of every route: 400 "host" (no Host), 400 "bad-request" (not
// HTTP), 401 "token-missing" / "token-wrong", 403 "host" / "origin" /
// "request-header", 404 "not-found", 405 "method", 413 "too-large",
// 500 "internal" (a fault of the server; nothing was changed by halves).
// Names (of files, of CP/M files) are JSON strings with everything outside
// printable ASCII escaped; bytes that are not UTF-8 become U+FFFD.
//
// Index:
//   ControlConfig         address, state folder, limits
//   ControlServer::start  open the socket and start answering
//   ControlServer::stop   stop answering, close everything, join the thread
//   ControlServer::publish  an event for the clients that follow the stream
//   address.h  [ADDRESS:]PORT     guard.h  the checks of every request
//   token.h    the control token  api.h    the routes
//   backend.h  what the server asks of dyrex
//   names.h    names in the library   library.h  the library's operations
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "backend.h"
#include "events.h"

namespace control {

struct ControlConfig {
    std::string address = "8088";        // [ADDRESS:]PORT
    std::string state_dir;               // where the token file lives
    std::size_t body_limit = 1024 * 1024; // bytes of a request body
    int max_connections = 32;            // connections served at once
    bool require_token = false;          // a token even on loopback (other users of this machine)
    int command_timeout_ms = 5000;       // how long a drive command's result is awaited
};

class ControlServer {
  public:
    // Opens the socket and starts the server's thread. The server, or null
    // with a sentence in *why (a bad address, a port in use, no token).
    // backend must outlive the server.
    [[nodiscard]] static std::unique_ptr<ControlServer> start(const ControlConfig& config, Backend& backend,
                                                              std::string* why);
    ~ControlServer(); // stops it
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Stops answering: closes the socket and every connection, and joins
    // the thread. Safe to call more than once.
    void stop();

    std::uint16_t port() const;          // the port it listens on (the one the system chose for 0)
    const std::string& host() const;     // the address it listens on, a literal
    // Adds an event to the stream of GET /api/events; any thread, cheap
    // (a lock and a copy), never waits on a client.
    void publish(const ControlEvent& event);

    bool token_required() const;         // false on loopback
    const std::string& token_path() const; // the token file; empty when none is needed

    struct Impl;

  private:
    explicit ControlServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace control
