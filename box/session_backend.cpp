// The Backend over the session's queue and the EventSink of the control
// server's events (see session_backend.h).
#include "session_backend.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "control/library.h"
#include "mounts.h"

namespace box {

namespace {

// A drive that the PX-8 wrote within this long is busy.
constexpr std::int64_t BUSY_MS = 2000;

// DRIVE_EMPTY and any value outside the listed kinds both end at the return below as empty.
control::MediumKind medium_kind(DriveKind kind) {
    switch (kind) {
    case DRIVE_FLAT:
        return control::MediumKind::flat;
    case DRIVE_D88:
        return control::MediumKind::d88;
    case DRIVE_FOLDER:
        return control::MediumKind::folder;
    case DRIVE_EMPTY:
        break;
    }
    return control::MediumKind::empty;
}

// The text of a fixed-size field, which the loop ends with a NUL (but need
// not, were it full).
template <std::size_t N> std::string text_of(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Joins the two halves of the snapshot for one drive: what it serves (drive) and what has happened
// on it (activity). The slot is needed only for the letter, when the snapshot has none.
control::DriveView drive_view(const DriveStatus& drive, const DriveActivity& activity, int slot,
                              std::int64_t now) {
    control::DriveView view;
    // A snapshot published before the loop ever ran is all zeros.
    view.letter = drive.letter != 0 ? drive.letter : static_cast<char>('d' + slot);
    view.kind = medium_kind(drive.kind);
    // A unit of -1 marks a drive that is not served.
    view.served = drive.unit != -1;
    view.read_only = drive.read_only != 0;
    view.name = text_of(drive.name);
    // An empty drive shows no library name, whatever its activity still holds.
    view.library_name =
        view.kind == control::MediumKind::empty ? "" : text_of(activity.library_name);
    // Zero stands for "never written". With now at 10000, a last write at 8500 is 1500 ms old and
    // makes the drive busy; one at 8000 is exactly 2000 ms old and does not.
    view.busy = activity.last_write_ms != 0 && now - activity.last_write_ms < BUSY_MS;
    view.unsaved = activity.unsaved != 0;
    view.write_guard = activity.write_guard != 0;
    view.last_request_ms = activity.last_request_ms;
    view.last_request = text_of(activity.last_request);
    view.reads = activity.reads;
    view.writes = activity.writes;
    view.errors = activity.errors;
    return view;
}

// The view is left at its default here; post fills it in before the client gets the refusal.
control::CommandResult refusal(int status, const std::string& error, const std::string& message) {
    control::CommandResult result;
    result.done = false;
    result.status = status;
    result.error = error;
    result.message = message;
    return result;
}

// The view comes from the snapshot handed over with the outcome, not from a new look at the queue,
// so that the two belong together.
control::CommandResult result_of(const CommandOutcome& outcome, const SessionStatus& status) {
    control::CommandResult result;
    result.done = outcome.done;
    result.status = outcome.status;
    result.error = outcome.error;
    result.message = outcome.message;
    result.view = server_view(status, now_ms());
    return result;
}

// The loop's work in a folder drive's folder, from the control server's.
std::function<CommandOutcome(const std::string&)>
folder_work(std::function<control::CommandResult(const std::string&)> work) {
    // The work is moved into the returned function, which therefore does not depend on the
    // DriveCommand it came from. Nothing runs until that function is called with the folder.
    return [work = std::move(work)](const std::string& folder) {
        // Calling an empty std::function would throw, so missing work is answered with a 500
        // outcome instead.
        if (!work)
            return CommandOutcome{false, 500, "internal",
                                  "The control server gave no work for the folder."};
        const control::CommandResult result = work(folder);
        // Only these four fields go back through the loop; a view set by the work is dropped, and
        // result_of makes a new one from the snapshot.
        return CommandOutcome{result.done, result.status, result.error, result.message};
    };
}

// Rewrites the record of mounts after a change; a record that cannot be
// written does not undo the change, but is said, as the next start would
// not bring the drives back.
void keep_mounts(const std::string& library, const SessionStatus& status) {
    std::string why;
    const std::string path = mounts_path(library);
    // The record is rebuilt from all drives in the snapshot, not patched for the one that changed.
    if (!write_mounts(path, mounts_of(status), &why))
        std::fprintf(
            stderr,
            "Cannot keep the drives' mounts in %s: %s; the next start will not mount them again.\n",
            path.c_str(), why.c_str());
}

} // namespace

std::int64_t now_ms() {
    using namespace std::chrono;
    // This is the wall clock, not a monotonic one, because the snapshot's times are also counted
    // from 1970 and are compared with it.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The drives go in by slot, so view.drives runs from d upwards. The caller gives the time once,
// which judges every drive's busy state at the same moment.
control::ServerView server_view(const SessionStatus& status, std::int64_t now) {
    control::ServerView view;
    for (int j = 0; j < NDISKS; ++j)
        view.drives.push_back(drive_view(status.drives[j], status.activity[j], j, now));
    const LineStatus& line = status.line;
    view.line.device = text_of(line.device);
    view.line.speed = line.speed;
    view.line.connected = line.connected != 0;
    view.line.last_request_ms = line.last_request_ms;
    view.line.problems_recovered = line.problems_recovered;
    view.line.last_problem = text_of(line.last_problem);
    view.exchanges = status.exchanges;
    view.commands = status.commands;
    return view;
}

// An empty optional means success, with *out ready to post but for its done. After a refusal *out
// may be partly filled (the slot is set before the library is searched) and must not be used.
std::optional<control::CommandResult> command_of(const control::DriveCommand& command,
                                                 const std::string& library, Command* out) {
    // Must come before the subtraction below, which turns the letter into a slot: 'd' becomes 0
    // and 'g' becomes 3.
    if (command.letter < 'd' || command.letter > 'g')
        return refusal(404, "drive",
                       "There is no drive " + std::string(1, command.letter) +
                           "; the drives are d to g.");
    out->slot = command.letter - 'd';
    switch (command.action) {
    case control::DriveAction::mount: {
        // Tested before the search, so that a server without a library gives its own reason and
        // library_find is never asked about an empty folder.
        if (library.empty())
            return refusal(404, "no-library",
                           "This server has no library folder; start it with --library DIR.");
        std::string path;
        if (auto refused = control::library_find(library, command.name, &path))
            return refusal(refused->status, refused->error, refused->message);
        out->kind = CMD_MOUNT;
        // The command carries both forms: name is the path that library_find gave, library_name
        // the entry as the client named it. The record of mounts needs the second, since a path is
        // refused there.
        out->name = path;
        out->library_name = command.name;
        out->read_only = command.read_only;
        out->force = command.force;
        break;
    }
    case control::DriveAction::eject:
        out->kind = CMD_EJECT;
        out->force = command.force;
        break;
    case control::DriveAction::protect:
        out->kind = CMD_PROTECT;
        out->protect = command.protect;
        break;
    case control::DriveAction::folder_change:
        out->kind = CMD_FOLDER;
        // The command is const, so its work is copied here and then moved into the wrapper.
        out->work = folder_work(command.work);
        break;
    }
    return std::nullopt;
}

// The queue is held by reference, the library's path as a copy of its own.
SessionBackend::SessionBackend(CommandQueue& queue, std::string library)
    : queue_(queue), library_(std::move(library)) {}

control::ServerView SessionBackend::status() const {
    return server_view(queue_.status(), now_ms());
}

std::string SessionBackend::library_root() const {
    return library_;
}

// Exactly one of two ways is taken: a refused command calls done before post returns and never
// reaches the queue; any other is queued, and done is called from the command's own done with the
// outcome.
void SessionBackend::post(const control::DriveCommand& command,
                          std::function<void(const control::CommandResult&)> done) {
    Command out;
    if (auto refused = command_of(command, library_, &out)) {
        refused->view = status();
        done(*refused);
        return;
    }
    // Worked out now, because the callback below may run after the caller's command is gone. Work
    // in a folder changes no mount, so it leaves the record alone.
    const bool keeps = !library_.empty() && command.action != control::DriveAction::folder_change;
    // Captures a copy of the library path instead of this, so the callback does not touch the
    // backend when it runs.
    out.done = [done = std::move(done), keeps, library = library_](const CommandOutcome& outcome,
                                                                   const SessionStatus& status) {
        // A command that failed leaves the record as it is. When writing the record fails,
        // keep_mounts only prints a message, and the client still gets the command's own result.
        if (keeps && outcome.done)
            keep_mounts(library, status);
        done(result_of(outcome, status));
    };
    queue_.post(std::move(out));
}

// The numbers and the text are copied for every kind, whether or not they mean anything for it.
control::ControlEvent control_event(const SessionEvent& event) {
    control::ControlEvent out;
    switch (event.kind) {
    case EVENT_REQUEST:
        out.kind = "request";
        break;
    case EVENT_LINE:
        out.kind = "line";
        break;
    case EVENT_MOUNT:
        out.kind = "mount";
        break;
    case EVENT_EJECT:
        out.kind = "eject";
        break;
    case EVENT_PROTECT:
        out.kind = "protect";
        break;
    case EVENT_GUARD:
        out.kind = "guard";
        break;
    }
    // A slot outside the drives gives 0, for an event that belongs to no drive; slot 2 gives 'f'.
    out.drive = event.slot >= 0 && event.slot < NDISKS ? static_cast<char>('d' + event.slot) : 0;
    out.track = event.track;
    out.sector = event.sector;
    out.result = event.result;
    out.text = text_of(event.text);
    return out;
}

// Converts and publishes in one step and keeps nothing, so the event need not outlive the call.
void ControlEvents::session_event(const SessionEvent& event) {
    server_.publish(control_event(event));
}

} // namespace box
