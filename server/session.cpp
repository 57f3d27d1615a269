// The session's status and its commands (see session.h).
#include "session.h"

SessionStatus session_status(const Session& session) {
    SessionStatus status{};
    for (int j = 0; j < NDISKS; ++j)
        status.drives[j] = disk_status(session.disks, j);
    status.exchanges = session.exchanges;
    status.commands = session.commands_run;
    return status;
}

void session_run_commands(Session* session) {
    for (Command& command : session->commands.take()) {
        // CMD_STATUS changes nothing: its answer is the status itself.
        ++session->commands_run;
        const SessionStatus status = session_status(*session);
        if (command.done)
            command.done(CommandOutcome{}, status);
    }
    session->commands.publish(session_status(*session));
}
