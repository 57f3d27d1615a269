// The control API's JSON read into dyrexctl's records and its request
// bodies written (reply.h), and the only source that includes nlohmann-json.
#include "reply.h"

#include <nlohmann/json.hpp>

namespace ctl {

using json = nlohmann::json;

namespace {

// The JSON of body when it is an object, else a discarded value.
json object_of(const std::string& body) {
    // The third argument turns exceptions off: text that is not JSON gives a discarded value.
    // Valid JSON of another kind, such as [] or 5, is turned into the same value, so the readers
    // below need a single test.
    json value = json::parse(body, nullptr, false);
    return value.is_object() ? value : json(json::value_t::discarded);
}

// The field of an object when it has the type of *out, which it then takes;
// otherwise *out keeps its default.
void take(const json& object, const char* name, std::string* out) {
    const auto it = object.find(name);
    if (it != object.end() && it->is_string())
        *out = it->get<std::string>();
}
// Needed beside the template below: for a bool field that one would be chosen otherwise, and it
// takes integers, not true and false.
void take(const json& object, const char* name, bool* out) {
    const auto it = object.find(name);
    if (it != object.end() && it->is_boolean())
        *out = it->get<bool>();
}
// Serves the number fields of differing widths. A number written with a fraction, such as 3.0, is
// not an integer to the library and leaves *out as it was.
template <typename Number>
void take(const json& object, const char* name, Number* out) {
    const auto it = object.find(name);
    if (it != object.end() && it->is_number_integer())
        *out = it->get<Number>();
}

// Cannot fail: a field that is absent or of another type keeps the default of DriveRow, so a
// server that sends fewer or more fields is still understood.
DriveRow drive_row(const json& d) {
    DriveRow row;
    take(d, "drive", &row.drive);
    take(d, "kind", &row.kind);
    take(d, "served", &row.served);
    take(d, "read_only", &row.read_only);
    take(d, "name", &row.name);
    take(d, "library_name", &row.library_name);
    take(d, "busy", &row.busy);
    take(d, "unsaved", &row.unsaved);
    take(d, "write_guard", &row.write_guard);
    take(d, "last_request", &row.last_request);
    take(d, "last_request_ms", &row.last_request_ms);
    take(d, "reads", &row.reads);
    take(d, "writes", &row.writes);
    take(d, "errors", &row.errors);
    return row;
}

LineRow line_row(const json& l) {
    LineRow row;
    // Set even when no field of l can be read. read_status calls this only for a "line" that is an
    // object, and print_status leaves the line's sentence out unless present is set.
    row.present = true;
    take(l, "device", &row.device);
    take(l, "speed", &row.speed);
    take(l, "connected", &row.connected);
    take(l, "last_request_ms", &row.last_request_ms);
    take(l, "problems_recovered", &row.problems_recovered);
    take(l, "last_problem", &row.last_problem);
    return row;
}

LibraryRow library_row(const json& e) {
    LibraryRow row;
    take(e, "name", &row.name);
    take(e, "kind", &row.kind);
    take(e, "size", &row.size);
    take(e, "reason", &row.reason);
    // Here "mounted" is a list of drive letters, while in read_files it is a single text. Elements
    // that are not strings are passed over, and the row is kept.
    const auto mounted = e.find("mounted");
    if (mounted != e.end() && mounted->is_array())
        for (const json& letter : *mounted)
            if (letter.is_string())
                row.mounted.push_back(letter.get<std::string>());
    return row;
}

FileRow file_row(const json& f) {
    FileRow row;
    take(f, "name", &row.name);
    take(f, "user", &row.user);
    take(f, "size", &row.size);
    take(f, "records", &row.records);
    take(f, "read_only", &row.read_only);
    take(f, "system", &row.system);
    take(f, "archive", &row.archive);
    return row;
}

// The objects of the array field `name` of an object; false when it is not
// an array of objects.
template <typename Row, typename Make>
bool rows_of(const json& object, const char* name, Make make, std::vector<Row>* out) {
    // Adds to *out without clearing it, and an empty array is a success with no rows. On false,
    // the rows made before the bad element stay in *out, so the caller must not use them.
    const auto list = object.find(name);
    if (list == object.end() || !list->is_array())
        return false;
    for (const json& item : *list) {
        if (!item.is_object())
            return false;
        out->push_back(make(item));
    }
    return true;
}

} // namespace

// Only "drives" is required. The line and the two counters are optional, and without them *out
// keeps what it held.
bool read_status(const std::string& body, StatusRecord* out) {
    const json value = object_of(body);
    if (value.is_discarded() || !rows_of(value, "drives", drive_row, &out->drives))
        return false;
    const auto line = value.find("line");
    if (line != value.end() && line->is_object())
        out->line = line_row(*line);
    take(value, "exchanges", &out->exchanges);
    take(value, "commands", &out->commands);
    return true;
}

// Tells an empty library, which is true with no rows, from an answer without a "library" array,
// which is false.
bool read_library(const std::string& body, std::vector<LibraryRow>* out) {
    const json value = object_of(body);
    return !value.is_discarded() && rows_of(value, "library", library_row, out);
}

bool read_entry(const std::string& body, LibraryRow* out) {
    const json value = object_of(body);
    // Tests that the name is there, not its type: a name that is not a string leaves row.name at
    // its default and still returns true.
    if (value.is_discarded() || !value.contains("name"))
        return false;
    *out = library_row(value);
    return true;
}

// The list must be there; the figures for free space and capacity and the drive are taken if
// present. The list is read first, so on false those three are untouched.
bool read_files(const std::string& body, FilesRecord* out) {
    const json value = object_of(body);
    if (value.is_discarded() || !rows_of(value, "files", file_row, &out->files))
        return false;
    take(value, "free", &out->free);
    take(value, "capacity", &out->capacity);
    take(value, "mounted", &out->mounted);
    return true;
}

bool read_file_entry(const std::string& body, FileRow* out) {
    const json value = object_of(body);
    // The order of the tests matters: on a const value, [] requires that the key exists, so
    // contains comes first.
    if (value.is_discarded() || !value.contains("file") || !value["file"].is_object())
        return false;
    *out = file_row(value["file"]);
    return true;
}

// The result says whether the answer could be read, not how the check went: {"ok": false} returns
// true with out->ok false, and the caller must look at that field.
bool read_check(const std::string& body, CheckRecord* out) {
    const json value = object_of(body);
    if (value.is_discarded() || !value.contains("ok"))
        return false;
    take(value, "ok", &out->ok);
    take(value, "summary", &out->summary);
    const auto problems = value.find("problems");
    if (problems != value.end() && problems->is_array())
        for (const json& p : *problems)
            if (p.is_string())
                out->problems.push_back(p.get<std::string>());
    return true;
}

// data is the JSON of one batch. folded is taken before the list is checked, so it may be set even
// when the result is false.
bool read_events(const std::string& data, EventBatch* out) {
    const json value = object_of(data);
    if (value.is_discarded())
        return false;
    take(value, "folded", &out->folded);
    return rows_of(value, "events",
                   [](const json& e) {
                       EventRow row;
                       take(e, "kind", &row.kind);
                       take(e, "drive", &row.drive);
                       take(e, "text", &row.text);
                       // An event without a track keeps the default of EventRow; print_events
                       // takes a track of 0 or more as the sign that track, sector and result are
                       // to be shown.
                       take(e, "track", &row.track);
                       take(e, "sector", &row.sector);
                       take(e, "result", &row.result);
                       return row;
                   },
                   &out->events);
}

// "message" is what marks a body as an error; "error" may be missing. On false, *out is unchanged.
bool read_error(const std::string& body, ApiError* out) {
    const json value = object_of(body);
    if (value.is_discarded() || !value.contains("message"))
        return false;
    take(value, "error", &out->error);
    take(value, "message", &out->message);
    return true;
}

std::string body_of(std::initializer_list<std::pair<const char*, BodyValue>> fields) {
    // Begins as an object rather than the default null, so that an empty list of fields gives {}.
    json object = json::object();
    for (const auto& [name, value] : fields) {
        // get_if gives null when the value holds no string; the other branch then requires a bool,
        // as std::get throws for another type.
        if (const auto* text = std::get_if<std::string>(&value))
            object[name] = *text;
        else
            object[name] = std::get<bool>(value);
    }
    // A name given on the command line may hold any bytes; one that is not
    // UTF-8 is not sent changed (it could name another entry), but refused.
    try {
        // dump is strict by default: a string that is not valid UTF-8, such as one with a lone
        // byte 0xff, throws type_error.
        return object.dump();
    } catch (const json::type_error&) {
        return "";
    }
}

} // namespace ctl
