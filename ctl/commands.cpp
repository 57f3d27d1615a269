// The commands of dyrexctl (ctl.h, run_command): each one a request to the
// control API or a few, its answer printed.
#include "ctl.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "hostfiles.h"
#include "http.h"
#include "print.h"
#include "reply.h"

namespace ctl {

namespace {

// Holds references only, so a Run must not outlive the arguments of run_command, which builds it
// as a temporary for the one call.
struct Run {
    const Invocation& inv;
    const Settings& settings;
};

// Writes to standard error, so that standard output carries only results and can be piped. The
// sentence is printed as it stands: a name or a server text has to go through shown before it is
// put into one.
void say_error(const std::string& sentence) {
    std::fprintf(stderr, "dyrexctl: %s\n", sentence.c_str());
}

// A path segment of the API: every byte but the unreserved ones
// percent-encoded.
std::string segment(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // char may be signed; without the cast a byte from 0x80 on would be negative and index
        // digits out of range below.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        } else {
            // A space (0x20) becomes %20 and a slash (0x2F) becomes %2F, so a name with a slash
            // stays one segment, and a question mark in it cannot start the query.
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    return out;
}

std::string library_path(const std::string& name) {
    return "/api/library/" + segment(name);
}

// Sends call. True with *answer for a 2xx answer; otherwise the server's
// refusal, or why it could not be reached, is said and *status set.
bool request(const Run& run, const HttpCall& call, HttpAnswer* answer, int* status) {
    std::string why;
    // A false return means that there is no answer to look at, which is a different exit status
    // from an answer that refuses.
    if (!http_call(run.settings, call, answer, &why)) {
        say_error(why);
        *status = exit_unreachable;
        return false;
    }
    if (answer->status >= 200 && answer->status < 300)
        return true;
    // The server's own message is preferred. When the body cannot be read as an error, the HTTP
    // status is all there is to report. A redirect (3xx) ends up here too, since only 2xx counts
    // as done.
    ApiError error;
    if (read_error(answer->body, &error))
        say_error(shown(error.message));
    else
        say_error("dyrex answered " + std::to_string(answer->status) + " without saying why.");
    // A token file that could not be read does not stop the command earlier; only when the server
    // then answers 401 does the note help to explain it, so it is said after the refusal.
    if (answer->status == 401 && !run.settings.token_note.empty())
        say_error(run.settings.token_note);
    *status = exit_refused;
    return false;
}

// Returns the exit status as well as saying the message, so that a caller can end with "return
// unexpected(...)".
int unexpected(const char* what) {
    say_error(std::string("The answer of dyrex to ") + what + " is not what this dyrexctl reads; is it the same release?");
    return exit_refused;
}

// An answer that --json prints as it came; true when it was printed so.
bool printed_as_json(const Run& run, const HttpAnswer& answer) {
    if (!run.inv.json)
        return false;
    std::fputs(answer.body.c_str(), stdout);
    // Ends the output with a newline without doubling one that the server sent; an empty body
    // prints as an empty line.
    if (answer.body.empty() || answer.body.back() != '\n')
        std::fputc('\n', stdout);
    return true;
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A JSON body from the operands: refused when a name is not UTF-8.
bool json_body(const std::string& body, HttpCall* call, int* status) {
    // An empty string is how a failed body_of shows here: even a JSON object without members is
    // two characters long, so no real body is empty. The call is left unchanged then, and callers
    // must return *status without sending it.
    if (body.empty()) {
        say_error("A name given is not UTF-8 text; dyrex keeps names in UTF-8.");
        *status = exit_usage;
        return false;
    }
    call->body = body;
    call->content_type = "application/json";
    return true;
}

// A request whose answer is read into a Record and printed, or printed as
// the JSON it came as.
template <typename Record, typename Read, typename Print>
int show(const Run& run, const HttpCall& call, const char* what, Read read, Print print) {
    // The shared path of the commands that print one record: send, then print the raw JSON or read
    // it into a Record and print that. A failed request has already been reported by request, so
    // its status is passed on without another message.
    HttpAnswer answer;
    int status = exit_ok;
    if (!request(run, call, &answer, &status))
        return status;
    // Comes before the reading, so with --json an answer is printed even when its shape is not the
    // one that read expects.
    if (printed_as_json(run, answer))
        return exit_ok;
    Record record;
    if (!read(answer.body, &record))
        return unexpected(what);
    print(record);
    return exit_ok;
}

int cmd_status(const Run& run) {
    // The braces fill an HttpCall in the order method, path, body, content type; a call without a
    // body leaves the last two empty.
    return show<StatusRecord>(run, {"GET", "/api/status", {}, {}}, "status", read_status,
                              [](const StatusRecord& r) { print_status(r, now_ms(), stdout); });
}

// What a drive command left on its drive, in a sentence.
void say_drive(const StatusRecord& record, char letter) {
    // The answer to a drive command is the status of the drives together, so the row of the one
    // that was changed is picked out by its letter. Nothing is printed when no row has it.
    for (const DriveRow& d : record.drives) {
        if (d.drive != std::string(1, letter))
            continue;
        // Needs a lower-case letter, which drive_letter provides: 'd' becomes 'D'.
        const char upper = static_cast<char>(letter - 'a' + 'A');
        if (d.kind == "empty")
            std::printf("%c: is empty.\n", upper);
        else
            std::printf("%c: serves %s (%s, %s).\n", upper, shown(d.library_name.empty() ? d.name : d.library_name).c_str(),
                        d.kind == "d88" ? "D88" : shown(d.kind).c_str(), d.read_only ? "read-only" : "writable");
        // Said in addition to the line above: the image is already in the drive while writes to it
        // are still refused.
        if (d.write_guard)
            std::printf("%c: waits for CTRL-C on the PX-8: writes are refused until the PX-8 has read the new disk's "
                        "directory.\n",
                        upper);
    }
}

// action serves twice: as the last segment of the path and as the name of the command in the
// message about an unreadable answer. letter must come from drive_operand and not be 0.
int drive_command(const Run& run, char letter, const char* action, const std::string& body) {
    HttpCall call{"POST", "/api/drives/" + std::string(1, letter) + "/" + action, {}, {}};
    int status = exit_ok;
    // The body is checked before anything is sent, so a name that is not UTF-8 leaves the drive as
    // it was.
    if (!json_body(body, &call, &status))
        return status;
    return show<StatusRecord>(run, call, action, read_status, [letter](const StatusRecord& r) { say_drive(r, letter); });
}

// The drive operand; 0 after the message.
char drive_operand(const std::string& word) {
    const char letter = drive_letter(word);
    if (letter == 0)
        say_error("There is no drive " + shown(word) + "; the drives are D: to G: (d, d:, D or D:).");
    return letter;
}

int cmd_mount(const Run& run) {
    // Operands are indexed without a size test here and in the other commands, because
    // check_command has compared their count with the table's least and most.
    const char letter = drive_operand(run.inv.operands[0]);
    if (letter == 0)
        return exit_usage;
    // The image name travels in the JSON body here and not in the path, so it has to be UTF-8; a
    // name in a path is percent-encoded byte by byte and has no such limit.
    return drive_command(run, letter, "mount",
                         body_of({{"name", run.inv.operands[1]}, {"read_only", run.inv.read_only}, {"force", run.inv.force}}));
}

int cmd_eject(const Run& run) {
    const char letter = drive_operand(run.inv.operands[0]);
    if (letter == 0)
        return exit_usage;
    return drive_command(run, letter, "eject", body_of({{"force", run.inv.force}}));
}

int cmd_protect(const Run& run) {
    const char letter = drive_operand(run.inv.operands[0]);
    const std::string& word = run.inv.operands[1];
    if (letter == 0)
        return exit_usage;
    // The word is matched exactly, so "ON" is refused. Past this test it can only be on or off,
    // which is why the body below needs just the one comparison.
    if (word != "on" && word != "off") {
        say_error("protect takes on or off, not " + shown(word) + ".");
        return exit_usage;
    }
    return drive_command(run, letter, "protect", body_of({{"on", word == "on"}}));
}

int cmd_new(const Run& run) {
    const std::string& name = run.inv.operands[0];
    // The call starts without a body and a content type; json_body fills in both.
    HttpCall call{"POST", "/api/library", {}, {}};
    int status = exit_ok;
    if (!json_body(body_of({{"name", name}, {"kind", std::string(run.inv.d88 ? "d88" : "flat")}}), &call, &status))
        return status;
    return show<LibraryRow>(run, call, "new", read_entry, [](const LibraryRow& entry) {
        // The name and the size printed are those of the server's answer, not the operand.
        std::printf("Made %s, a blank %s image of %llu bytes with an empty CP/M volume.\n", shown(entry.name).c_str(),
                    entry.kind == "d88" ? "D88" : "flat", static_cast<unsigned long long>(entry.size));
    });
}

int cmd_library(const Run& run) {
    return show<std::vector<LibraryRow>>(run, {"GET", "/api/library", {}, {}}, "library", read_library,
                                         [](const std::vector<LibraryRow>& r) { print_library(r, stdout); });
}

int cmd_ls(const Run& run) {
    return show<FilesRecord>(run, {"GET", library_path(run.inv.operands[0]) + "/files", {}, {}}, "ls", read_files,
                             [](const FilesRecord& r) { print_files(r, stdout); });
}

// The path of a CP/M file of an image, with the user area, the text
// conversion and the replace asked for.
std::string file_path(const Run& run, const std::string& file, bool text, bool replace) {
    std::string path = library_path(run.inv.operands[0]) + "/files/" + segment(file);
    std::string query;
    // The user area is sent only when -u was given, so that "-u 0" and no -u at all remain
    // different requests.
    if (run.inv.user_given)
        query += "&user=" + std::to_string(run.inv.user);
    if (text)
        query += "&text=1";
    if (replace)
        query += "&replace=1";
    // Each part was added with a leading "&", and the first one is dropped here: "&user=3&text=1"
    // becomes "?user=3&text=1". Without options the path gets no question mark.
    return query.empty() ? path : path + "?" + query.substr(1);
}

// Runs one_file on each FILE operand; the worst status, stopping at once
// when the server cannot be reached.
template <typename OneFile>
int each_file(const Run& run, OneFile one_file) {
    int worst = exit_ok;
    // Operand 0 is the image, so the files start at 1.
    for (std::size_t i = 1; i < run.inv.operands.size(); ++i) {
        const int status = one_file(run.inv.operands[i]);
        // Without a server the remaining files would fail in the same way, so the loop ends at
        // once. After another failure it goes on: if the second of three files is refused, the
        // third is still handled and the result is 1.
        if (status == exit_unreachable)
            return status;
        if (status != exit_ok)
            worst = exit_refused;
    }
    return worst;
}

int cmd_get(const Run& run) {
    return each_file(run, [&run](const std::string& file) {
        std::string host, why;
        // The local name is settled before the request, so a CP/M name that would lead out of the
        // current folder is refused without fetching anything.
        if (!host_name_for(file, &host, &why)) {
            say_error(shown(why));
            // The return type of the lambda is deduced, and every return has to agree: status is
            // an int, so the Exit value is made an int as well.
            return int{exit_refused};
        }
        // Tested before the request, so that no file is fetched only to be turned down.
        if (!run.inv.replace && host_exists(host)) {
            say_error("The file " + shown(host) + " exists already; give --replace to write over it.");
            return int{exit_refused};
        }
        HttpAnswer answer;
        int status = exit_ok;
        // The text conversion is asked of the server, and the answer is written as it comes.
        // replace is false here because --replace concerns the host file in this command, not the
        // image.
        const HttpCall call{"GET", file_path(run, file, run.inv.text, false), {}, {}};
        if (!request(run, call, &answer, &status))
            return status;
        if (!write_host_file(host, answer.body, run.inv.replace, &why)) {
            say_error(shown(why));
            return int{exit_refused};
        }
        // The size is that of the answer, after the conversion when -t was given, so it can differ
        // from the file's size in the image.
        std::printf("Got %s (%zu bytes).\n", shown(host).c_str(), answer.body.size());
        return int{exit_ok};
    });
}

int cmd_put(const Run& run) {
    return each_file(run, [&run](const std::string& path) {
        std::string bytes, why;
        // The whole host file is read before the call is made; a file that cannot be read sends
        // nothing, and each_file goes on with the next one.
        if (!read_host_file(path, &bytes, &why)) {
            say_error(shown(why));
            return int{exit_refused};
        }
        // The path names the file by its CP/M name, not by its host path. Here --replace goes to
        // the server, since it is an entry of the image that may be written over.
        const HttpCall call{"PUT", file_path(run, cpm_name_for(path), run.inv.text, run.inv.replace), bytes,
                            "application/octet-stream"};
        return show<FileRow>(run, call, "put", read_file_entry, [&](const FileRow& file) {
            // Shows the user area and the name from the answer, so the user sees under which name
            // a host file was stored.
            std::printf("Put %s into %s as %d:%s (%llu bytes).\n", shown(path).c_str(),
                        shown(run.inv.operands[0]).c_str(), file.user, shown(file.name).c_str(),
                        static_cast<unsigned long long>(file.size));
        });
    });
}

int cmd_erase(const Run& run) {
    return each_file(run, [&run](const std::string& file) {
        HttpAnswer answer;
        int status = exit_ok;
        // Only the user area can appear in the query; text and replace have no meaning for an
        // erase.
        if (!request(run, {"DELETE", file_path(run, file, false, false), {}, {}}, &answer, &status))
            return status;
        if (!printed_as_json(run, answer))
            std::printf("Erased %s from %s.\n", shown(file).c_str(), shown(run.inv.operands[0]).c_str());
        return int{exit_ok};
    });
}

int cmd_check(const Run& run) {
    HttpAnswer answer;
    int status = exit_ok;
    if (!request(run, {"POST", library_path(run.inv.operands[0]) + "/check", {}, {}}, &answer, &status))
        return status;
    // Does not use show: the exit status depends on the result of the check, so the answer has to
    // be read even when --json prints it raw.
    CheckRecord check;
    if (!read_check(answer.body, &check))
        return unexpected("check");
    if (!printed_as_json(run, answer))
        print_check(check, stdout);
    // The request itself succeeded in both cases; a volume with problems has its own status, so a
    // script can tell it from a refusal.
    return check.ok ? exit_ok : exit_problems;
}

// Splits the stream into its server-sent events and prints each message;
// a partial event waits in *pending for the rest.
bool take_events(const Run& run, std::string* pending, std::string_view piece) {
    *pending += piece;
    std::size_t end;
    // A blank line ends an event. With "data: A", a blank line and "dat" in *pending, the first
    // event is printed and "dat" stays until the next piece completes it.
    while ((end = pending->find("\n\n")) != std::string::npos) {
        const std::string event = pending->substr(0, end);
        // The two newlines go with the event; left in place, they would be found again as the end
        // of an empty one.
        pending->erase(0, end + 2);
        // rfind with position 0 can match only at the start, so this is a prefix test that does
        // not search the rest of the event.
        if (event.rfind("data: ", 0) != 0)
            continue; // a comment or another field: nothing to show
        // Skips the six characters of "data: ".
        const std::string data = event.substr(6);
        EventBatch batch;
        if (run.inv.json) {
            std::printf("%s\n", data.c_str());
            // Output to a pipe is normally held back until a buffer fills; the flush lets a
            // reading program see each event as it comes.
            std::fflush(stdout);
        } else if (read_events(data, &batch)) {
            print_events(batch, stdout);
        }
    }
    return true;
}

int cmd_events(const Run& run) {
    HttpAnswer answer;
    std::string pending, why;
    // Blocks for as long as the stream lasts. pending lives out here because it has to keep a
    // partial event from one call of the lambda to the next.
    const bool followed = http_follow(run.settings, "/api/events", &answer,
                                      [&](std::string_view piece) { return take_events(run, &pending, piece); }, &why);
    if (!followed) {
        say_error(why);
        return exit_unreachable;
    }
    // The same messages as in request, which cannot be used here because it waits for a whole
    // answer.
    if (answer.status != 200) {
        ApiError error;
        say_error(read_error(answer.body, &error) ? shown(error.message)
                                                  : "dyrex answered " + std::to_string(answer.status) + " without saying why.");
        if (answer.status == 401 && !run.settings.token_note.empty())
            say_error(run.settings.token_note);
        return exit_refused;
    }
    // Reached only after a 200 answer whose stream then ended. The command is meant to follow
    // until the user stops it, so this counts as a lost server and not as success.
    say_error("dyrex at " + run.settings.shown + " ended the event stream; it has stopped.");
    return exit_unreachable;
}

int cmd_upload(const Run& run) {
    const std::string& path = run.inv.operands[0];
    // Without NAME the image is stored under the last part of the host path, so the folders of the
    // path do not become part of the library name.
    const std::string name = run.inv.operands.size() > 1 ? run.inv.operands[1] : host_base(path);
    std::string bytes, why;
    if (!read_host_file(path, &bytes, &why)) {
        say_error(shown(why));
        return exit_refused;
    }
    // The body is the image itself, so --replace has no place in it and goes into the query.
    const HttpCall call{"PUT", library_path(name) + (run.inv.replace ? "?replace=1" : ""), bytes,
                        "application/octet-stream"};
    return show<LibraryRow>(run, call, "upload", read_entry, [&path](const LibraryRow& entry) {
        std::printf("Uploaded %s as %s (%s, %llu bytes).\n", shown(path).c_str(), shown(entry.name).c_str(),
                    entry.kind == "d88" ? "D88" : shown(entry.kind).c_str(), static_cast<unsigned long long>(entry.size));
    });
}

int cmd_download(const Run& run) {
    const std::string& name = run.inv.operands[0];
    // path starts as the library name when no FILE is given; the folder test below applies only to
    // that case, since a FILE typed by the user may name any folder.
    std::string path = run.inv.operands.size() > 1 ? run.inv.operands[1] : name;
    std::string why;
    // Without FILE the image lands under its library name in the current
    // folder, and a library name never holds a separator: checked all the
    // same, so that no answer can send the file elsewhere.
    if (run.inv.operands.size() == 1 && host_base(name) != name) {
        say_error("The name " + shown(name) + " holds a folder; give the file to write: dyrexctl download NAME FILE.");
        return exit_usage;
    }
    // Looked at before the request, as in cmd_get: an image is not transferred when its file may
    // not be written.
    if (!run.inv.replace && host_exists(path)) {
        say_error("The file " + shown(path) + " exists already; give --replace to write over it.");
        return exit_refused;
    }
    HttpAnswer answer;
    int status = exit_ok;
    if (!request(run, {"GET", library_path(name), {}, {}}, &answer, &status))
        return status;
    if (!write_host_file(path, answer.body, run.inv.replace, &why)) {
        say_error(shown(why));
        return exit_refused;
    }
    std::printf("Downloaded %s into %s (%zu bytes).\n", shown(name).c_str(), shown(path).c_str(), answer.body.size());
    return exit_ok;
}

int cmd_rename(const Run& run) {
    const std::string& from = run.inv.operands[0];
    const std::string& to = run.inv.operands[1];
    // The old name is part of the path and the new one goes into the JSON body, so only the new
    // one has to be UTF-8.
    HttpCall call{"POST", library_path(from) + "/rename", {}, {}};
    HttpAnswer answer;
    int status = exit_ok;
    // The order matters: when json_body fails, the || skips the request. Both set status on
    // failure, so the one return serves either.
    if (!json_body(body_of({{"to", to}, {"replace", run.inv.replace}}), &call, &status) ||
        !request(run, call, &answer, &status))
        return status;
    if (!printed_as_json(run, answer))
        std::printf("Renamed %s to %s.\n", shown(from).c_str(), shown(to).c_str());
    return exit_ok;
}

int cmd_delete(const Run& run) {
    const std::string& name = run.inv.operands[0];
    HttpAnswer answer;
    int status = exit_ok;
    if (!request(run, {"DELETE", library_path(name), {}, {}}, &answer, &status))
        return status;
    // The body of the answer is used only with --json; otherwise the success of the request is
    // enough for the message.
    if (!printed_as_json(run, answer))
        std::printf("Deleted %s.\n", shown(name).c_str());
    return exit_ok;
}

// The options a command takes, beside --json and the global ones.
enum Takes : unsigned {
    // Each value is a bit of its own, so a command's options combine with | and are tested with &:
    // takes_text | takes_user is 12.
    takes_read_only = 1, takes_force = 2, takes_text = 4, takes_user = 8, takes_replace = 16, takes_d88 = 32
};

// One row per command, used by the help, the check of the command line and the dispatch alike, so
// the three cannot disagree.
struct CommandEntry {
    const char* name;
    const char* operands; // as the usage shows them
    // Both bounds are allowed counts: 1 and 2 mean one or two operands.
    std::size_t least, most;
    unsigned takes;
    int (*run)(const Run&);
};

// Stands for "no upper limit" in the most column.
constexpr std::size_t many = 1000000;

// The help lists the commands in this order. A new command needs a row here; a new option also
// needs a bit in Takes and an entry in stray_options, or it would be accepted with every command.
constexpr CommandEntry commands[] = {
    {"status", "", 0, 0, 0, cmd_status},
    {"mount", "DRIVE NAME [--read-only] [--force]", 2, 2, takes_read_only | takes_force, cmd_mount},
    {"eject", "DRIVE [--force]", 1, 1, takes_force, cmd_eject},
    {"protect", "DRIVE on|off", 2, 2, 0, cmd_protect},
    {"new", "NAME [--d88]", 1, 1, takes_d88, cmd_new},
    {"library", "", 0, 0, 0, cmd_library},
    {"ls", "NAME", 1, 1, 0, cmd_ls},
    {"get", "NAME FILE... [-t] [-u USER] [--replace]", 2, many, takes_text | takes_user | takes_replace, cmd_get},
    {"put", "NAME FILE... [-t] [-u USER] [--replace]", 2, many, takes_text | takes_user | takes_replace, cmd_put},
    {"erase", "NAME FILE... [-u USER]", 2, many, takes_user, cmd_erase},
    {"check", "NAME", 1, 1, 0, cmd_check},
    {"events", "", 0, 0, 0, cmd_events},
    {"upload", "FILE [NAME] [--replace]", 1, 2, takes_replace, cmd_upload},
    {"download", "NAME [FILE] [--replace]", 1, 2, takes_replace, cmd_download},
    {"rename", "NAME NEW [--replace]", 2, 2, takes_replace, cmd_rename},
    {"delete", "NAME", 1, 1, 0, cmd_delete},
};

// The options given that the command does not take, said; how many.
int stray_options(const Invocation& inv, const CommandEntry& entry) {
    // Each entry joins whether the option was given, its bit and its spelling for the message.
    const std::pair<bool, std::pair<unsigned, const char*>> given[] = {
        {inv.read_only, {takes_read_only, "--read-only"}}, {inv.force, {takes_force, "--force"}},
        {inv.text, {takes_text, "-t"}},                   {inv.user_given, {takes_user, "-u"}},
        {inv.replace, {takes_replace, "--replace"}},      {inv.d88, {takes_d88, "--d88"}},
    };
    int stray = 0;
    // Goes through all of them, so each stray option is named in one run. For "ls" with -t, takes
    // is 0, the bit test gives 0 and the message is "-t does not go with ls."
    for (const auto& [on, option] : given)
        if (on && (entry.takes & option.first) == 0) {
            say_error(std::string(option.second) + " does not go with " + entry.name + ".");
            ++stray;
        }
    return stray;
}

const CommandEntry* find_command(const std::string& name) {
    // Names match exactly, case included. The pointer returned points into the constant table, so
    // it stays valid and is not to be freed.
    for (const CommandEntry& entry : commands)
        if (name == entry.name)
            return &entry;
    return nullptr;
}

} // namespace

char drive_letter(const std::string& word) {
    // Only one character, or two with a colon second, gets through: "d:" passes, "d:x" and "dd" do
    // not. The test for an empty word comes first, so word[0] below exists.
    if (word.empty() || word.size() > 2 || (word.size() == 2 && word[1] != ':'))
        return 0;
    // Folds ASCII capitals by hand, independent of the locale: "D:" gives 'd', while "H" becomes
    // 'h' and falls outside the range tested next.
    const char letter = word[0] >= 'A' && word[0] <= 'Z' ? static_cast<char>(word[0] - 'A' + 'a') : word[0];
    return letter >= 'd' && letter <= 'g' ? letter : 0;
}

void print_commands(std::FILE* out) {
    std::fprintf(out, "commands:\n");
    // A command without operands gets no space after its name, so its line has no trailing blank.
    for (const CommandEntry& entry : commands)
        std::fprintf(out, "  %s%s%s\n", entry.name, *entry.operands != '\0' ? " " : "", entry.operands);
}

int check_command(const Invocation& inv) {
    // The tests run from the general to the particular: an unknown command has no row to compare
    // with, and a wrong operand count is answered with the usage before single options are looked
    // at.
    const CommandEntry* entry = find_command(inv.command);
    if (entry == nullptr) {
        say_error("There is no command " + shown(inv.command) + "; dyrexctl -h lists the commands.");
        return exit_usage;
    }
    const std::size_t count = inv.operands.size();
    // "get" with only an image name has 1 operand, below its least of 2, and so gets the usage
    // line.
    if (count < entry->least || count > entry->most) {
        say_error("usage: dyrexctl " + std::string(entry->name) + (*entry->operands != '\0' ? " " : "") + entry->operands);
        return exit_usage;
    }
    // This limit is for put alone; get and erase pass a higher user number on to the server.
    if (inv.user_given && inv.command == "put" && inv.user > 15) {
        say_error("put stores files in user areas 0 to 15 only.");
        return exit_usage;
    }
    return stray_options(inv, *entry) == 0 ? exit_ok : exit_usage;
}

int run_command(const Invocation& invocation, const Settings& settings) {
    // check_command must have accepted this invocation: the entry is used without a null test, and
    // the commands index operands relying on the counts checked there.
    const CommandEntry* entry = find_command(invocation.command);
    return entry->run(Run{invocation, settings});
}

} // namespace ctl
