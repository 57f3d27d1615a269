// The queue of commands for the protocol loop, and its status snapshot (see
// commands.h).
#include "commands.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "port.h"

void CommandQueue::post(Command command) {
    {
        // The inner block releases the lock before sys_wake, so a loop woken at once need not wait
        // for this thread to let go of it.
        std::lock_guard<std::mutex> hold(lock_);
        waiting_.push_back(std::move(command));
    }
    sys_wake();
}

std::vector<Command> CommandQueue::take() {
    std::vector<Command> taken;
    std::lock_guard<std::mutex> hold(lock_);
    // Leaves waiting_ empty without copying a command; one posted after this waits for the next
    // take.
    taken.swap(waiting_);
    return taken;
}

void CommandQueue::publish(const SessionStatus& status) {
    std::lock_guard<std::mutex> hold(lock_);
    status_ = status;
}

void CommandQueue::publish_activity(const DriveActivity (&activity)[NDISKS],
                                    const LineStatus& line, std::uint64_t exchanges,
                                    std::uint64_t commands) {
    // One hold covers all four fields, so status() cannot pair new activity with old counters.
    std::lock_guard<std::mutex> hold(lock_);
    std::copy(std::begin(activity), std::end(activity), std::begin(status_.activity));
    status_.line = line;
    status_.exchanges = exchanges;
    status_.commands = commands;
}

SessionStatus CommandQueue::status() const {
    std::lock_guard<std::mutex> hold(lock_);
    // The copy is made before `hold` unlocks, so no publish can change it halfway.
    return status_;
}
