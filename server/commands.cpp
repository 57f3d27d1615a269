// The queue of commands for the protocol loop, and its status snapshot (see
// commands.h).
#include "commands.h"

#include <utility>

#include "port.h"

void CommandQueue::post(Command command) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        waiting_.push_back(std::move(command));
    }
    sys_wake();
}

std::vector<Command> CommandQueue::take() {
    std::vector<Command> taken;
    std::lock_guard<std::mutex> hold(lock_);
    taken.swap(waiting_);
    return taken;
}

void CommandQueue::publish(const SessionStatus& status) {
    std::lock_guard<std::mutex> hold(lock_);
    status_ = status;
}

SessionStatus CommandQueue::status() const {
    std::lock_guard<std::mutex> hold(lock_);
    return status_;
}
