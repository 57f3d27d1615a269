// The routes of the control API on plain request and reply records: what
// the HTTP transport (http.cpp) hands over once a request has been read, and
// what it sends back. Nothing here knows of sockets, and nothing outside
// api.cpp knows of the JSON library.
//
// Index:
//   Request            a request as read: head, target and body
//   Reply              the answer: status, content type, body, headers
//   ApiContext         what the routes work on
//   route_needs_token  whether the token checks apply before the route
//   handle_request     the route's answer to a request that passed the checks,
//                      or the drive command to run for it
//   command_reply      the answer once a drive command has run
//   events_message     one server-sent event from the events taken
//   error_reply        a JSON error answer
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend.h"
#include "events.h"
#include "guard.h"

namespace control {

struct Request {
    RequestHead head;
    std::string target; // path and query, as sent
    std::string body;
};

struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // more headers, in order
};

// What a route gives: its reply, or a drive command whose result the reply
// waits for (finish makes it, or command_reply when finish is empty).
struct Outcome {
    Reply reply;
    std::optional<DriveCommand> command;
    bool events = false; // the request follows the event stream
    std::function<Reply(const CommandResult&)> finish{};
};

struct ApiContext {
    const GuardRules& rules;
    Backend& backend;
};

// False only for the login route, which checks the token it is given itself.
[[nodiscard]] bool route_needs_token(const std::string& target);

// The answer of the route that target and method name. A request that
// reaches this has passed check_request.
[[nodiscard]] Outcome handle_request(const ApiContext& context, const Request& request);

// The answer to a drive command: the status it left, or its refusal.
[[nodiscard]] Reply command_reply(const CommandResult& result);

// "data: {"events": [...], "folded": N}" and a blank line: at most
// event_batch of the events, N the rest and the dropped ones.
[[nodiscard]] std::string events_message(const std::vector<ControlEvent>& events, std::size_t dropped);

// {"error": error, "message": message} with the status given.
[[nodiscard]] Reply error_reply(int status, const std::string& error, const std::string& message);

} // namespace control
