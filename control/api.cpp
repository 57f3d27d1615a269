// The routes of the control API (api.h), and the only source that includes
// the JSON library.
#include "api.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstring>

#include "files.h"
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
    // The content type keeps its default, application/json. An indent of -1 puts the whole value
    // on one line, and the newline added after it ends the body.
    Reply reply;
    reply.status = status;
    reply.body = value.dump(-1, ' ', true, json::error_handler_t::replace);
    reply.body += '\n';
    return reply;
}

// The empty kind leaves the switch and shares the final return, so a value outside the enumerators
// also yields a word. With no default case, a compiler can warn when a new MediumKind has no case
// here.
const char* kind_word(MediumKind kind) {
    switch (kind) {
    case MediumKind::flat: return "flat";
    case MediumKind::d88: return "d88";
    case MediumKind::folder: return "folder";
    case MediumKind::empty: break;
    }
    return "empty";
}

// GET /api/status and command_reply both build their answer here, so a client reads the same shape
// after a command as from a status request. A field added here appears in both.
json view_json(const ServerView& view) {
    json drives = json::array();
    // The letter is wrapped in a string because the JSON library stores a bare char as a number:
    // 'd' would come out as 100. Names are stored here as raw bytes; json_reply deals with invalid
    // UTF-8 when it writes them out.
    for (const DriveView& drive : view.drives)
        drives.push_back({{"drive", std::string(1, drive.letter)},
                          {"kind", kind_word(drive.kind)},
                          {"served", drive.served},
                          {"read_only", drive.read_only},
                          {"name", drive.name},
                          {"library_name", drive.library_name},
                          {"busy", drive.busy},
                          {"unsaved", drive.unsaved},
                          {"write_guard", drive.write_guard},
                          {"last_request", drive.last_request},
                          {"last_request_ms", drive.last_request_ms},
                          {"reads", drive.reads},
                          {"writes", drive.writes},
                          {"errors", drive.errors}});
    const LineView& line = view.line;
    const json line_json = {{"device", line.device},
                            {"speed", line.speed},
                            {"connected", line.connected},
                            {"last_request_ms", line.last_request_ms},
                            {"problems_recovered", line.problems_recovered},
                            {"last_problem", line.last_problem}};
    return {{"drives", drives}, {"line", line_json}, {"exchanges", view.exchanges}, {"commands", view.commands}};
}

Reply status_reply(const ApiContext& context) {
    return json_reply(200, view_json(context.backend.status()));
}

// The token of a login: the body's "token", else the request's own.
std::string login_token(const Request& request) {
    // With the last argument false, a malformed or empty body gives a discarded value instead of
    // an exception. That value is not an object, so the token in the request's head is tried
    // instead.
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("token") && body["token"].is_string())
        return body["token"].get<std::string>();
    return request_token(request.head);
}

Reply login_reply(const ApiContext& context, const Request& request) {
    // Without a token rule the body is not even parsed and no cookie is set; the client learns
    // from false that it can go on without logging in.
    if (!context.rules.token_required)
        return json_reply(200, {{"token_required", false}});
    const std::string given = login_token(request);
    // An empty token counts as missing, not wrong. The body {"token": ""} ends here too, since
    // login_token returns that empty string without looking at the head.
    if (given.empty())
        return error_reply(401, "token-missing", "Log in with the body {\"token\": TOKEN}, TOKEN from the server's token file.");
    if (!tokens_equal(given, context.rules.token))
        return error_reply(401, "token-wrong", "The control token sent is not this server's; send the one in its token file.");
    Reply reply = json_reply(200, {{"token_required", true}});
    // Path=/ makes the browser send the cookie to the API routes and the pages alike. The token is
    // written unescaped, so it must not hold a character that ends a cookie value, such as a
    // semicolon.
    reply.headers.emplace_back("Set-Cookie", std::string(token_cookie_name) + "=" + context.rules.token +
                                                 "; Path=/; HttpOnly; SameSite=Strict");
    return reply;
}

// With no '?' the find gives npos and the whole target is returned. Percent escapes stay as sent;
// routes split the path at its slashes first and decode a name afterwards.
std::string path_of(const std::string& target) {
    return target.substr(0, target.find('?'));
}

Reply refusal_reply(const Refusal& refused) {
    return error_reply(refused.status, refused.error, refused.message);
}

json entry_json(const LibraryEntry& entry) {
    // Starting from json::array() makes an entry that no drive serves show [] rather than null.
    json mounted = json::array();
    for (const char letter : entry.mounted)
        mounted.push_back(std::string(1, letter));
    json value = {{"name", entry.name}, {"kind", entry.kind}, {"size", entry.size}, {"mounted", mounted}};
    if (!entry.reason.empty())
        value["reason"] = entry.reason;
    return value;
}

// The value of key=VALUE in the query of target, as it is written.
std::optional<std::string> query_value(const std::string& target, const std::string& key) {
    const auto mark = target.find('?');
    if (mark == std::string::npos)
        return std::nullopt;
    // The added '&' at both ends lets one search match a key at the start, middle or end, and only
    // as a whole key. For "?user=3&text=1" and key "user" the string is "&user=3&text=1&", at is
    // 0, from is 0 + 4 + 2 = 6, the next '&' is at 7, and the value is "3". The first of repeated
    // keys wins.
    const std::string query = "&" + target.substr(mark + 1) + "&";
    const auto at = query.find("&" + key + "=");
    if (at == std::string::npos)
        return std::nullopt;
    const auto from = at + key.size() + 2;
    return query.substr(from, query.find('&', from) - from);
}

// Whether the query of target has flag=1 or flag=true.
bool query_flag(const std::string& target, const std::string& flag) {
    // A bare "replace" without '=' is not found by query_value, and values such as "yes" or "TRUE"
    // do not match, so these all count as false.
    const auto value = query_value(target, flag);
    return value && (*value == "1" || *value == "true");
}

// RFC 5987's form of a file name in a header: every byte outside a few
// safe ones percent-encoded, so that no name can end the header.
std::string attachment(const std::string& name) {
    std::string value = "attachment; filename*=UTF-8''";
    for (const char c : name) {
        // The cast matters twice: std::isalnum is undefined for a negative char, and the shift
        // below needs a value from 0 to 255 to index the digits.
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || std::strchr("-._~", c) != nullptr) {
            value += c;
        } else {
            static constexpr char digits[] = "0123456789ABCDEF";
            // The high four bits give the first digit and the low four the second: byte 0xC3 has
            // 12 and 3 and becomes "%C3", and a space, 0x20, becomes "%20".
            value += '%', value += digits[b >> 4], value += digits[b & 15];
        }
    }
    return value;
}

Reply library_list_reply(const std::string& root, const ServerView& view) {
    std::vector<LibraryEntry> entries;
    // The library calls share one convention: a returned value is the refusal, and none means
    // success. The out parameter is used only after success.
    if (auto refused = library_list(root, view.drives, &entries))
        return refusal_reply(*refused);
    json list = json::array();
    for (const LibraryEntry& entry : entries)
        list.push_back(entry_json(entry));
    return json_reply(200, {{"library", list}});
}

Reply download_reply(const std::string& root, const std::string& name) {
    Reply reply;
    // The bytes are read straight into the reply's body, and the status stays at its default of
    // 200. On a refusal this reply is dropped and a new one made, so nothing read so far is sent
    // along with an error.
    if (auto refused = library_read(root, name, &reply.body))
        return refusal_reply(*refused);
    reply.content_type = "application/octet-stream";
    reply.headers.emplace_back("Content-Disposition", attachment(name));
    return reply;
}

Reply upload_reply(const std::string& root, const std::string& name, const Request& request, const ServerView& view) {
    LibraryEntry entry;
    // The flag comes from the query because the whole body is the image; rename, whose body is
    // JSON, takes its flag from there.
    const bool replace = query_flag(request.target, "replace");
    if (auto refused = library_upload(root, name, request.body, replace, view.drives, &entry))
        return refusal_reply(*refused);
    return json_reply(replace ? 200 : 201, entry_json(entry));
}

Reply rename_reply(const std::string& root, const std::string& name, const Request& request, const ServerView& view) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("to") || !body["to"].is_string())
        return error_reply(400, "body", "A rename needs the body {\"to\": NEW NAME}, and \"replace\": true to write over an image.");
    // A "replace" that is missing or not a boolean counts as false, so the string "true" does not
    // allow an existing image to be overwritten.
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

// POST /api/library {"name": NAME, "kind": "flat"|"d88"}: a new blank image.
Reply create_reply(const std::string& root, const Request& request) {
    const json body = json::parse(request.body, nullptr, false);
    // This test guards the lookups below: body is const, and indexing a const JSON object with a
    // key it lacks is undefined. They run only once named has shown an object with a string name.
    const bool named = body.is_object() && body.contains("name") && body["name"].is_string();
    // A body without "kind" gets a flat image. A kind of another type, such as a number, compares
    // unequal to both words and is refused with 400.
    const json kind = named && body.contains("kind") ? body["kind"] : json("flat");
    if (!named || (kind != "flat" && kind != "d88"))
        return error_reply(400, "body", "A new image needs the body {\"name\": NAME, \"kind\": \"flat\"} or \"kind\": \"d88\".");
    LibraryEntry entry;
    if (auto refused = library_create(root, body["name"].get<std::string>(), kind == "d88", &entry))
        return refusal_reply(*refused);
    return json_reply(201, entry_json(entry));
}

Reply no_library_reply() {
    return error_reply(404, "no-library", "This server has no library folder; start it with --library DIR.");
}

// /api/library, /api/library/NAME and /api/library/NAME/rename.
Reply library_reply(const ApiContext& context, const Request& request, const std::string& path) {
    const std::string root = context.backend.library_root();
    if (root.empty())
        return no_library_reply();
    const std::string& method = request.head.method;
    // One snapshot serves the whole request. It is the state last published, so a drive may have
    // changed by the time the library call runs.
    const ServerView view = context.backend.status();
    if (path == "/api/library" && method == "POST")
        return create_reply(root, request);
    if (path == "/api/library")
        return method == "GET" ? library_list_reply(root, view) : method_reply(method, path);
    // The substr stays in range because library_route is entered only for "/api/library" itself,
    // which has been answered above, or for a path that starts with this prefix.
    const std::string rest = path.substr(std::string("/api/library/").size());
    const auto slash = rest.find('/');
    // For "A%20B/rename" the slash is at 5 and the action is "rename". A path that ends in a
    // slash, "NAME/", has an empty action and is treated like NAME alone.
    const std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
    std::string name;
    // Decoding comes after the split, so an encoded slash, %2F, becomes part of the name and is
    // not taken for a separator.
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

json file_json(const FileEntry& file) {
    return {{"name", file.name},
            {"user", file.user},
            {"size", file.size},
            {"records", file.records},
            {"read_only", file.read_only},
            {"system", file.system},
            {"archive", file.archive}};
}

// The answer to a request on the files of an entry, once it has run.
Reply files_reply(const FilesAnswer& answer, const FilesRequest& request) {
    if (answer.refused)
        return refusal_reply(*answer.refused);
    switch (request.action) {
    case FilesAction::list: {
        json files = json::array();
        for (const FileEntry& file : answer.files)
            files.push_back(file_json(file));
        // A mounted of 0 means that no drive serves the entry and is sent as null; otherwise the
        // letter is sent as a string.
        const json mounted = answer.mounted != 0 ? json(std::string(1, answer.mounted)) : json(nullptr);
        return json_reply(200, {{"files", files}, {"free", answer.free}, {"capacity", answer.capacity}, {"mounted", mounted}});
    }
    case FilesAction::get: {
        Reply reply;
        reply.body = answer.bytes;
        reply.content_type = "application/octet-stream";
        reply.headers.emplace_back("Content-Disposition", attachment(request.file));
        return reply;
    }
    case FilesAction::put: return json_reply(answer.replaced ? 200 : 201, {{"file", file_json(answer.file)}});
    case FilesAction::erase: return json_reply(200, {{"erased", request.file}, {"user", request.user}});
    // A check leaves the switch for the return below, which reports problems found with status
    // 200: the check itself succeeded, and "ok" tells the outcome.
    case FilesAction::check: break;
    }
    return json_reply(200, {{"ok", answer.ok}, {"problems", answer.problems}, {"summary", answer.summary}});
}

// The request's file operation from its method and path (after NAME/), its
// user area and flags from the query; a reply when it is not one.
std::optional<Reply> files_request(const Request& request, const std::string& path, const std::string& action,
                                   FilesRequest* rq) {
    // The result reads the other way round from most: std::nullopt means success, with *rq filled
    // in, and a Reply means the request was refused and *rq may be half set.
    const std::string& method = request.head.method;
    const bool one = action.rfind("files/", 0) == 0;
    if (action == "check" && method == "POST")
        rq->action = FilesAction::check;
    else if (action == "files" && method == "GET")
        rq->action = FilesAction::list;
    else if (one && (method == "GET" || method == "PUT" || method == "DELETE"))
        rq->action = method == "GET" ? FilesAction::get : method == "PUT" ? FilesAction::put : FilesAction::erase;
    else
        return method_reply(method, path);
    // 6 is the length of "files/", so "files/FOO.COM" leaves "FOO.COM". Only the first slash is
    // cut away here; any later one stays in the file name.
    if (one && !decode_path_segment(action.substr(6), &rq->file))
        return error_reply(400, "cpm-name", "The file name in the path has a % that is not followed by two hexadecimal digits.");
    const std::string user = query_value(request.target, "user").value_or("0");
    // Storing a file takes a smaller range of user areas than the other actions: user=16 is
    // accepted for a GET and refused for a PUT.
    const int most = rq->action == FilesAction::put ? 15 : 31;
    // The length and digit tests must come before std::stoi, which throws on text without a number
    // or on one too large for an int. A missing "user" has become "0", but an explicit "user=" is
    // empty and refused.
    if (user.empty() || user.size() > 2 || user.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(user) > most)
        return error_reply(400, "user", "The user area " + user + " is not one of 0 to " + std::to_string(most) + ".");
    rq->user = std::stoi(user);
    rq->text = query_flag(request.target, "text");
    rq->replace = query_flag(request.target, "replace");
    if (rq->action == FilesAction::put)
        rq->body = request.body;
    return std::nullopt;
}

// /api/library/NAME/files, /files/FILE and /check: answered here, or by the
// drive that serves the folder NAME. None for the library's other paths.
std::optional<Outcome> files_route(const ApiContext& context, const Request& request, const std::string& path) {
    // The path may be "/api/library" alone, 12 characters against the prefix's 13. Without
    // std::min, substr(13) would throw std::out_of_range; with it, rest is empty and the function
    // returns none.
    const std::string rest = path.substr(std::min(path.size(), std::string("/api/library/").size()));
    const auto slash = rest.find('/');
    const std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
    if (action != "check" && action != "files" && action.rfind("files/", 0) != 0)
        return std::nullopt;
    const std::string root = context.backend.library_root();
    std::string name;
    FilesRequest rq;
    if (root.empty())
        return Outcome{no_library_reply(), {}};
    if (!decode_path_segment(rest.substr(0, slash), &name))
        return Outcome{error_reply(400, "name", "The name in the path has a % that is not followed by two hexadecimal digits."), {}};
    if (auto refused = files_request(request, path, action, &rq))
        return Outcome{*refused, {}};
    FilesPlan plan = files_plan(root, name, context.backend.status().drives, rq);
    // Without a command the plan already holds its answer, and the reply is made at once. With
    // one, the work waits for the drive server and the reply is left to finish.
    if (!plan.command)
        return Outcome{files_reply(*plan.answer, rq), {}};
    Outcome outcome{{}, std::move(plan.command)};
    // finish runs after this function has returned, so it holds copies of the answer pointer and
    // of rq, not references. If the work never ran, as when the drive server refused the command,
    // answer holds nothing to report and the reply comes from the command's result.
    outcome.finish = [answer = plan.answer, rq](const CommandResult& result) {
        return answer->ran ? files_reply(*answer, rq) : command_reply(result);
    };
    return outcome;
}

Outcome library_route(const ApiContext& context, const Request& request, const std::string& path) {
    // The files paths must be tried first: library_reply knows no action but "rename" and would
    // answer "files" and "check" with 404.
    if (auto files = files_route(context, request, path))
        return std::move(*files);
    return {library_reply(context, request, path), {}};
}

// The drive letter of a path segment: "d" to "g", or "d:" to "g:", in
// either case; 0 for anything else.
char drive_letter(const std::string& segment) {
    // "D:" gives 'd', while "dd" and "h" give 0. The segment is compared as sent, without
    // percent-decoding, so "d%3A" is refused as too long.
    if (segment.empty() || segment.size() > 2 || (segment.size() == 2 && segment[1] != ':'))
        return 0;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(segment[0])));
    return letter >= 'd' && letter <= 'g' ? letter : 0;
}

// A flag that is missing or not a boolean is false, so {"force": "true"} does not force anything.
bool body_flag(const json& body, const char* name) {
    return body.is_object() && body.contains(name) && body[name].is_boolean() && body[name].get<bool>();
}

// The mount command for a body {"name": NAME, "read_only": bool, "force":
// bool}, or the refusal. force: even over a disk the PX-8 wrote to in the
// last two seconds, as for an eject.
Outcome mount_outcome(const ApiContext& context, const json& body, DriveCommand command) {
    // The command arrives with its letter already set by drive_route; the name, action and flags
    // are filled in here.
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
        return {error_reply(400, "body", "A mount needs the body {\"name\": NAME}, NAME an image or folder of the library."), {}};
    const std::string root = context.backend.library_root();
    if (root.empty())
        return {error_reply(404, "no-library", "This server has no library folder; start it with --library DIR."), {}};
    command.name = body["name"].get<std::string>();
    std::string path;
    // The lookup serves only to refuse a bad name before anything is posted. The path found is not
    // passed on: the command carries the library name.
    if (auto refused = library_find(root, command.name, &path))
        return {refusal_reply(*refused), {}};
    // This must be set, because a DriveCommand starts out as an eject.
    command.action = DriveAction::mount;
    command.read_only = body_flag(body, "read_only");
    command.force = body_flag(body, "force");
    return {{}, command};
}

// /api/drives/DRIVE/mount, /eject and /protect: checked here, run by the loop.
Outcome drive_route(const ApiContext& context, const Request& request, const std::string& path) {
    const std::string rest = path.substr(std::string("/api/drives/").size());
    const auto slash = rest.find('/');
    const std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
    DriveCommand command;
    // The checks run from the path inwards: drive, action, method, then body. A wrong drive is
    // therefore reported as 404 even when the method is wrong too.
    command.letter = drive_letter(rest.substr(0, slash));
    if (command.letter == 0)
        return {error_reply(404, "drive", "There is no drive " + rest.substr(0, slash) + "; the drives are d to g."), {}};
    if (action != "mount" && action != "eject" && action != "protect")
        return {error_reply(404, "not-found", "There is no " + path + " in the control API; a drive takes mount, eject and protect."), {}};
    if (request.head.method != "POST")
        return {method_reply(request.head.method, path), {}};
    // An empty body is read as {}, which lets an eject be sent without one. A mount or protect
    // without a body passes this point and is refused later for its missing field.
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
    // Unlike "force", a missing "on" is refused rather than read as false, since that would
    // silently lift a drive's write protection.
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
    // The view is the one the command left, not a fresh Backend::status(), whose snapshot could be
    // from another moment.
    return json_reply(200, view_json(result.view));
}

std::string events_message(const std::vector<ControlEvent>& events, std::size_t dropped) {
    json list = json::array();
    for (std::size_t i = 0; i < events.size() && i < event_batch; ++i) {
        const ControlEvent& e = events[i];
        json item = {{"kind", e.kind}};
        // Fields that do not apply are left out of the item: a drive of 0 means no drive, and a
        // negative track drops the sector and result with it.
        if (e.drive != 0)
            item["drive"] = std::string(1, e.drive);
        if (e.track >= 0)
            item["track"] = e.track, item["sector"] = e.sector, item["result"] = e.result;
        if (!e.text.empty())
            item["text"] = e.text;
        list.push_back(item);
    }
    // The comparison keeps the unsigned subtraction from wrapping when there are fewer events than
    // event_batch. With event_batch + 3 events and 2 dropped, folded is 2 + 3 = 5.
    const std::size_t folded = dropped + (events.size() > event_batch ? events.size() - event_batch : 0);
    const json message = {{"events", list}, {"folded", folded}};
    // A blank line ends a server-sent event, so the JSON must stay on one line: the indent of -1
    // adds no line breaks, and those inside strings are escaped.
    return "data: " + message.dump(-1, ' ', true, json::error_handler_t::replace) + "\n\n";
}

bool route_needs_token(const std::string& target) {
    const std::string path = path_of(target);
    // The page paths are exempt as well as the login. The query is cut off first, so
    // "/api/login?x=1" is exempt too, but "/api/login/" is not.
    return path != "/api/login" && !is_page_path(path);
}

Reply error_reply(int status, const std::string& error, const std::string& message) {
    // Messages may quote the path or method a client sent; json_reply escapes them, so callers can
    // join them in as they are.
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
    // The slash in the prefix keeps a path such as "/api/libraryX" out, which then ends in the 404
    // below.
    if (path == "/api/library" || path.rfind("/api/library/", 0) == 0)
        return library_route(context, request, path);
    if (path == "/api/events") {
        Outcome outcome;
        // A GET only sets the events flag and leaves the reply at its defaults; the caller has to
        // test the flag before it sends the reply.
        if (method == "GET")
            outcome.events = true;
        else
            outcome.reply = method_reply(method, path);
        return outcome;
    }
    // This prefix test is what makes the substr in drive_route valid. "/api/drives" without the
    // slash is not a route and gets the 404.
    if (path.rfind("/api/drives/", 0) == 0)
        return drive_route(context, request, path);
    return {error_reply(404, "not-found", "There is no " + path + " in the control API; see GET /api/status."), {}};
}

} // namespace control
