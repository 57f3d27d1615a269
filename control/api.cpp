// The routes of the control API (api.h), and the only source that includes
// the JSON library.
#include "api.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstring>

#include "library.h"
#include "names.h"
#include "pages.h"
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

json view_json(const ServerView& view) {
    json drives = json::array();
    for (const DriveView& drive : view.drives)
        drives.push_back({{"drive", std::string(1, drive.letter)},
                          {"kind", kind_word(drive.kind)},
                          {"served", drive.served},
                          {"read_only", drive.read_only},
                          {"name", drive.name},
                          {"library_name", drive.library_name}});
    return {{"drives", drives}, {"exchanges", view.exchanges}, {"commands", view.commands}};
}

Reply status_reply(const ApiContext& context) {
    return json_reply(200, view_json(context.backend.status()));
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

Reply refusal_reply(const Refusal& refused) {
    return error_reply(refused.status, refused.error, refused.message);
}

json entry_json(const LibraryEntry& entry) {
    json mounted = json::array();
    for (const char letter : entry.mounted)
        mounted.push_back(std::string(1, letter));
    json value = {{"name", entry.name}, {"kind", entry.kind}, {"size", entry.size}, {"mounted", mounted}};
    if (!entry.reason.empty())
        value["reason"] = entry.reason;
    return value;
}

// Whether the query of target has flag=1 or flag=true.
bool query_flag(const std::string& target, const std::string& flag) {
    const auto mark = target.find('?');
    if (mark == std::string::npos)
        return false;
    const std::string query = "&" + target.substr(mark + 1) + "&";
    return query.find("&" + flag + "=1&") != std::string::npos || query.find("&" + flag + "=true&") != std::string::npos;
}

// RFC 5987's form of a file name in a header: every byte outside a few
// safe ones percent-encoded, so that no name can end the header.
std::string attachment(const std::string& name) {
    std::string value = "attachment; filename*=UTF-8''";
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || std::strchr("-._~", c) != nullptr) {
            value += c;
        } else {
            static constexpr char digits[] = "0123456789ABCDEF";
            value += '%', value += digits[b >> 4], value += digits[b & 15];
        }
    }
    return value;
}

Reply library_list_reply(const std::string& root, const ServerView& view) {
    std::vector<LibraryEntry> entries;
    if (auto refused = library_list(root, view.drives, &entries))
        return refusal_reply(*refused);
    json list = json::array();
    for (const LibraryEntry& entry : entries)
        list.push_back(entry_json(entry));
    return json_reply(200, {{"library", list}});
}

Reply download_reply(const std::string& root, const std::string& name) {
    Reply reply;
    if (auto refused = library_read(root, name, &reply.body))
        return refusal_reply(*refused);
    reply.content_type = "application/octet-stream";
    reply.headers.emplace_back("Content-Disposition", attachment(name));
    return reply;
}

Reply upload_reply(const std::string& root, const std::string& name, const Request& request, const ServerView& view) {
    LibraryEntry entry;
    const bool replace = query_flag(request.target, "replace");
    if (auto refused = library_upload(root, name, request.body, replace, view.drives, &entry))
        return refusal_reply(*refused);
    return json_reply(replace ? 200 : 201, entry_json(entry));
}

Reply rename_reply(const std::string& root, const std::string& name, const Request& request, const ServerView& view) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("to") || !body["to"].is_string())
        return error_reply(400, "body", "A rename needs the body {\"to\": NEW NAME}, and \"replace\": true to write over an image.");
    const bool replace = body.contains("replace") && body["replace"].is_boolean() && body["replace"].get<bool>();
    const std::string to = body["to"].get<std::string>();
    if (auto refused = library_rename(root, name, to, replace, view.drives))
        return refusal_reply(*refused);
    return json_reply(200, {{"name", to}, {"was", name}});
}

Reply delete_reply(const std::string& root, const std::string& name, const ServerView& view) {
    if (auto refused = library_delete(root, name, view.drives))
        return refusal_reply(*refused);
    return json_reply(200, {{"deleted", name}});
}

Reply method_reply(const std::string& method, const std::string& path) {
    return error_reply(405, "method", "The method " + method + " is not one that " + path + " takes.");
}

// /api/library, /api/library/NAME and /api/library/NAME/rename.
Reply library_route(const ApiContext& context, const Request& request, const std::string& path) {
    const std::string root = context.backend.library_root();
    if (root.empty())
        return error_reply(404, "no-library", "This server has no library folder; start it with --library DIR.");
    const std::string& method = request.head.method;
    const ServerView view = context.backend.status();
    if (path == "/api/library")
        return method == "GET" ? library_list_reply(root, view) : method_reply(method, path);
    const std::string rest = path.substr(std::string("/api/library/").size());
    const auto slash = rest.find('/');
    const std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
    std::string name;
    if (!decode_path_segment(rest.substr(0, slash), &name))
        return error_reply(400, "name", "The name in the path has a % that is not followed by two hexadecimal digits.");
    if (action == "rename")
        return method == "POST" ? rename_reply(root, name, request, view) : method_reply(method, path);
    if (!action.empty())
        return error_reply(404, "not-found", "There is no " + path + " in the control API.");
    if (method == "GET")
        return download_reply(root, name);
    if (method == "PUT")
        return upload_reply(root, name, request, view);
    if (method == "DELETE")
        return delete_reply(root, name, view);
    return method_reply(method, path);
}

// The drive letter of a path segment: "d" to "g", or "d:" to "g:", in
// either case; 0 for anything else.
char drive_letter(const std::string& segment) {
    if (segment.empty() || segment.size() > 2 || (segment.size() == 2 && segment[1] != ':'))
        return 0;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(segment[0])));
    return letter >= 'd' && letter <= 'g' ? letter : 0;
}

bool body_flag(const json& body, const char* name) {
    return body.is_object() && body.contains(name) && body[name].is_boolean() && body[name].get<bool>();
}

// The mount command for a body {"name": NAME, "read_only": bool}, or the refusal.
Outcome mount_outcome(const ApiContext& context, const json& body, DriveCommand command) {
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
        return {error_reply(400, "body", "A mount needs the body {\"name\": NAME}, NAME an image or folder of the library."), {}};
    const std::string root = context.backend.library_root();
    if (root.empty())
        return {error_reply(404, "no-library", "This server has no library folder; start it with --library DIR."), {}};
    command.name = body["name"].get<std::string>();
    std::string path;
    if (auto refused = library_find(root, command.name, &path))
        return {refusal_reply(*refused), {}};
    command.action = DriveAction::mount;
    command.read_only = body_flag(body, "read_only");
    return {{}, command};
}

// /api/drives/DRIVE/mount, /eject and /protect: checked here, run by the loop.
Outcome drive_route(const ApiContext& context, const Request& request, const std::string& path) {
    const std::string rest = path.substr(std::string("/api/drives/").size());
    const auto slash = rest.find('/');
    const std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
    DriveCommand command;
    command.letter = drive_letter(rest.substr(0, slash));
    if (command.letter == 0)
        return {error_reply(404, "drive", "There is no drive " + rest.substr(0, slash) + "; the drives are d to g."), {}};
    if (action != "mount" && action != "eject" && action != "protect")
        return {error_reply(404, "not-found", "There is no " + path + " in the control API; a drive takes mount, eject and protect."), {}};
    if (request.head.method != "POST")
        return {method_reply(request.head.method, path), {}};
    const json body = json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    if (!body.is_object())
        return {error_reply(400, "body", "The body of " + path + " is not a JSON object."), {}};
    if (action == "mount")
        return mount_outcome(context, body, command);
    if (action == "eject") {
        command.action = DriveAction::eject;
        command.force = body_flag(body, "force");
        return {{}, command};
    }
    if (!body.contains("on") || !body["on"].is_boolean())
        return {error_reply(400, "body", "Protect needs the body {\"on\": true} or {\"on\": false}."), {}};
    command.action = DriveAction::protect;
    command.protect = body["on"].get<bool>();
    return {{}, command};
}

} // namespace

Reply command_reply(const CommandResult& result) {
    if (!result.done)
        return error_reply(result.status, result.error, result.message);
    return json_reply(200, view_json(result.view));
}

std::string events_message(const std::vector<ControlEvent>& events, std::size_t dropped) {
    json list = json::array();
    for (std::size_t i = 0; i < events.size() && i < event_batch; ++i) {
        const ControlEvent& e = events[i];
        json item = {{"kind", e.kind}};
        if (e.drive != 0)
            item["drive"] = std::string(1, e.drive);
        if (e.track >= 0)
            item["track"] = e.track, item["sector"] = e.sector, item["result"] = e.result;
        if (!e.text.empty())
            item["text"] = e.text;
        list.push_back(item);
    }
    const std::size_t folded = dropped + (events.size() > event_batch ? events.size() - event_batch : 0);
    const json message = {{"events", list}, {"folded", folded}};
    return "data: " + message.dump(-1, ' ', true, json::error_handler_t::replace) + "\n\n";
}

bool route_needs_token(const std::string& target) {
    const std::string path = path_of(target);
    return path != "/api/login" && !is_page_path(path);
}

Reply error_reply(int status, const std::string& error, const std::string& message) {
    return json_reply(status, {{"error", error}, {"message", message}});
}

Outcome handle_request(const ApiContext& context, const Request& request) {
    const std::string path = path_of(request.target);
    const std::string& method = request.head.method;
    if (is_page_path(path))
        return {page_reply(method, path), {}};
    if (path == "/api/status")
        return {method == "GET" ? status_reply(context) : method_reply(method, path), {}};
    if (path == "/api/login")
        return {method == "POST" ? login_reply(context, request) : method_reply(method, path), {}};
    if (path == "/api/library" || path.rfind("/api/library/", 0) == 0)
        return {library_route(context, request, path), {}};
    if (path == "/api/events") {
        Outcome outcome;
        if (method == "GET")
            outcome.events = true;
        else
            outcome.reply = method_reply(method, path);
        return outcome;
    }
    if (path.rfind("/api/drives/", 0) == 0)
        return drive_route(context, request, path);
    return {error_reply(404, "not-found", "There is no " + path + " in the control API; see GET /api/status."), {}};
}

} // namespace control
