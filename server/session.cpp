// The session's status and its commands (see session.h).
#include "session.h"

#include "change.h"
#include "folder.h"
#include "guard.h"

namespace {

// What the drives' media say now of unsaved changes and write guards.
void refresh(Session* session) {
    for (int j = 0; j < NDISKS; ++j) {
        const DISK& d = session->disks[j];
        session->activity[j].unsaved = fold_unsaved(d.dsk_fold) ? 1 : 0;
        session->activity[j].write_guard = guard_on(d) ? 1 : 0;
    }
}

} // namespace

SessionStatus session_status(const Session& session) {
    SessionStatus status{};
    for (int j = 0; j < NDISKS; ++j) {
        status.drives[j] = disk_status(session.disks, j);
        status.activity[j] = session.activity[j];
    }
    status.line = session.line;
    status.exchanges = session.exchanges;
    status.commands = session.commands_run;
    return status;
}

void session_publish(Session* session) {
    refresh(session);
    session->status_changed = false;
    session->commands.publish(session_status(*session));
}

void session_publish_activity(Session* session) {
    refresh(session);
    session->status_changed = false;
    session->commands.publish_activity(session->activity, session->line, session->exchanges,
                                       session->commands_run);
}

void session_run_commands(Session* session) {
    for (Command& command : session->commands.take()) {
        const CommandOutcome outcome = change_run(*session, command);
        ++session->commands_run;
        refresh(session);
        const SessionStatus status = session_status(*session);
        // Published before the answer goes back, so that a client that has
        // its answer and then asks for the status sees the change.
        session->commands.publish(status);
        if (command.done)
            command.done(outcome, status);
    }
    session_publish(session);
}
