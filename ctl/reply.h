// The control API's JSON as dyrexctl reads and writes it: the answers read
// into plain records, the request bodies written. Nothing outside json.cpp
// knows of the JSON library.
//
// A field that an answer lacks keeps the record's default (a server of an
// older release leaves out what it does not know); an answer that is not a
// JSON object of the expected shape is refused as a whole (false).
//
// Index:
//   DriveRow, LineRow, StatusRecord   GET /api/status
//   LibraryRow                        GET /api/library, and the entry a change gives
//   FileRow, FilesRecord              GET /api/library/NAME/files
//   CheckRecord                       POST /api/library/NAME/check
//   EventRow, EventBatch              one message of GET /api/events
//   ApiError                          a refusal: {"error", "message"}
//   read_status ... read_error        an answer's body into its record
//   body_of                           a request body from its fields
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ctl {

struct DriveRow {
    std::string drive;          // "d" to "g"
    std::string kind = "empty"; // empty, flat, d88, folder
    bool served = true;
    bool read_only = false;
    std::string name;
    std::string library_name;
    bool busy = false;
    bool unsaved = false;
    bool write_guard = false;
    std::string last_request;
    std::int64_t last_request_ms = 0;
    std::uint64_t reads = 0, writes = 0, errors = 0;
};

struct LineRow {
    bool present = false;       // the answer has a "line"
    std::string device;
    long speed = 0;
    bool connected = true;
    std::int64_t last_request_ms = 0;
    std::uint64_t problems_recovered = 0;
    std::string last_problem;
};

struct StatusRecord {
    std::vector<DriveRow> drives;
    LineRow line;
    std::uint64_t exchanges = 0, commands = 0;
};

struct LibraryRow {
    std::string name;
    std::string kind;
    std::uint64_t size = 0;
    std::vector<std::string> mounted; // drive letters
    std::string reason;               // why a damaged image is refused
};

struct FileRow {
    std::string name;
    int user = 0;
    std::uint64_t size = 0, records = 0;
    bool read_only = false, system = false, archive = false;
};

struct FilesRecord {
    std::vector<FileRow> files;
    std::uint64_t free = 0, capacity = 0;
    std::string mounted; // the drive of a mounted folder; empty: not mounted
};

struct CheckRecord {
    bool ok = false;
    std::vector<std::string> problems;
    std::string summary;
};

struct EventRow {
    std::string kind, drive, text;
    int track = -1, sector = -1, result = -1;
};

struct EventBatch {
    std::vector<EventRow> events;
    std::uint64_t folded = 0;
};

struct ApiError {
    std::string error;   // one word
    std::string message; // a sentence
};

[[nodiscard]] bool read_status(const std::string& body, StatusRecord* out);
[[nodiscard]] bool read_library(const std::string& body, std::vector<LibraryRow>* out);
[[nodiscard]] bool read_entry(const std::string& body, LibraryRow* out);
[[nodiscard]] bool read_files(const std::string& body, FilesRecord* out);
[[nodiscard]] bool read_file_entry(const std::string& body, FileRow* out); // {"file": {...}}
[[nodiscard]] bool read_check(const std::string& body, CheckRecord* out);
[[nodiscard]] bool read_events(const std::string& data, EventBatch* out);   // the text after "data: "
[[nodiscard]] bool read_error(const std::string& body, ApiError* out);

// A JSON object of the fields given: {"name": "x", "read_only": true}; empty
// when a text is not UTF-8, which JSON cannot carry.
using BodyValue = std::variant<std::string, bool>;
[[nodiscard]] std::string body_of(std::initializer_list<std::pair<const char*, BodyValue>> fields);

} // namespace ctl
