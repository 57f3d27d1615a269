// The routes of the control API (api.h), and the only source that includes
// the JSON library.
#include "api.h"

#include <nlohmann/json.hpp>

#include "token.h"

namespace control {

using json = nlohmann::json;

namespace {

// Everything outside printable ASCII is escaped, so that names with bytes
// from outside (CP/M names, host file names) reach a client as text that
// cannot break out of the JSON string, and a byte that is not UTF-8 is shown
// as U+FFFD rather than failing the whole answer.
Reply json_reply(int status, const json& value) {
    Reply reply;
    reply.status = status;
    reply.body = value.dump(-1, ' ', true, json::error_handler_t::replace);
    reply.body += '\n';
    return reply;
}

const char* kind_word(MediumKind kind) {
    switch (kind) {
    case MediumKind::flat: return "flat";
    case MediumKind::d88: return "d88";
    case MediumKind::folder: return "folder";
    case MediumKind::empty: break;
    }
    return "empty";
}

Reply status_reply(const ApiContext& context) {
    const ServerView view = context.backend.status();
    json drives = json::array();
    for (const DriveView& drive : view.drives)
        drives.push_back({{"drive", std::string(1, drive.letter)},
                          {"kind", kind_word(drive.kind)},
                          {"served", drive.served},
                          {"read_only", drive.read_only},
                          {"name", drive.name},
                          {"library_name", drive.library_name}});
    return json_reply(200, {{"drives", drives}, {"exchanges", view.exchanges}, {"commands", view.commands}});
}

// The token of a login: the body's "token", else the request's own.
std::string login_token(const Request& request) {
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("token") && body["token"].is_string())
        return body["token"].get<std::string>();
    return request_token(request.head);
}

Reply login_reply(const ApiContext& context, const Request& request) {
    if (!context.rules.token_required)
        return json_reply(200, {{"token_required", false}});
    const std::string given = login_token(request);
    if (given.empty())
        return error_reply(401, "token-missing", "Log in with the body {\"token\": TOKEN}, TOKEN from the server's token file.");
    if (!tokens_equal(given, context.rules.token))
        return error_reply(401, "token-wrong", "The control token sent is not this server's; send the one in its token file.");
    Reply reply = json_reply(200, {{"token_required", true}});
    reply.headers.emplace_back("Set-Cookie", std::string(token_cookie_name) + "=" + context.rules.token +
                                                 "; Path=/; HttpOnly; SameSite=Strict");
    return reply;
}

std::string path_of(const std::string& target) {
    return target.substr(0, target.find('?'));
}

} // namespace

bool route_needs_token(const std::string& target) {
    return path_of(target) != "/api/login";
}

Reply error_reply(int status, const std::string& error, const std::string& message) {
    return json_reply(status, {{"error", error}, {"message", message}});
}

Reply handle_request(const ApiContext& context, const Request& request) {
    const std::string path = path_of(request.target);
    const std::string& method = request.head.method;
    const bool read = method == "GET";
    if (path == "/api/status") {
        if (read)
            return status_reply(context);
    } else if (path == "/api/login") {
        if (method == "POST")
            return login_reply(context, request);
    } else {
        return error_reply(404, "not-found", "There is no " + path + " in the control API; see GET /api/status.");
    }
    return error_reply(405, "method", "The method " + method + " is not one that " + path + " takes.");
}

} // namespace control
