// The HTTP side of dyrexctl: one request to the control server and its
// answer, or an answer followed as a stream (the events).
//
// Each request goes on a connection of its own (Connection: close) with the
// Host header the server checks, the token as "Authorization: Bearer" when
// there is one, and X-Dyrex-Request: 1 on every request that changes
// something (any method but GET). Every step has a time limit, so that an
// address where nothing answers ends the command rather than hanging it:
// the connection 5 seconds, the whole request and answer 60 seconds (a drive
// command waits up to 5 seconds in the server, an upload of an image takes
// well under a second on loopback). A stream has no limit once its header
// has come: it goes on until the server ends it or the caller stops it.
//
// Index:
//   HttpCall     what to send
//   HttpAnswer   what came back
//   http_call    send a request, read the whole answer
//   http_follow  send a GET, hand the answer's body on piece by piece
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ctl.h"

namespace ctl {

struct HttpCall {
    std::string method = "GET";
    std::string target;        // path and query, percent-encoded
    std::string body;
    std::string content_type;  // of the body; empty: none sent
};

struct HttpAnswer {
    int status = 0;
    std::string content_type;
    std::string body;
};

// Sends call to the server of settings and reads its answer into *answer.
// False with a sentence in *why when no answer came: the server cannot be
// reached, the connection broke, or the time ran out.
[[nodiscard]] bool http_call(const Settings& settings, const HttpCall& call, HttpAnswer* answer, std::string* why);

// Sends GET target and reads the answer's header into *answer. When its
// status is 200, each piece of the body goes to on_piece as it arrives
// until on_piece returns false or the server ends the answer; otherwise
// the whole body is read into answer->body. False with *why as for
// http_call, also when the connection breaks during the stream.
[[nodiscard]] bool http_follow(const Settings& settings, const std::string& target, HttpAnswer* answer,
                               const std::function<bool(std::string_view)>& on_piece, std::string* why);

} // namespace ctl
