// A drive server for the control tests: a status and a library folder that
// a test sets, read under a lock as the control server's thread reads them,
// and drive commands recorded and answered as a test says.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"

namespace control_test {

class FakeBackend : public control::Backend {
  public:
    FakeBackend() {
        for (char letter = 'd'; letter <= 'g'; ++letter) {
            control::DriveView drive;
            drive.letter = letter;
            view_.drives.push_back(drive);
        }
    }
    control::ServerView status() const override {
        std::lock_guard<std::mutex> hold(lock_);
        return view_;
    }
    std::string library_root() const override {
        std::lock_guard<std::mutex> hold(lock_);
        return root_;
    }
    void set_library(const std::string& root) {
        std::lock_guard<std::mutex> hold(lock_);
        root_ = root;
    }
    void set_drive(const control::DriveView& drive) {
        std::lock_guard<std::mutex> hold(lock_);
        view_.drives.at(static_cast<std::size_t>(drive.letter - 'd')) = drive;
    }

    // The commands posted, in order.
    std::vector<control::DriveCommand> commands() const {
        std::lock_guard<std::mutex> hold(lock_);
        return commands_;
    }
    // How the next commands are answered: with this result (the view filled
    // in), from a thread of the fake's own as a loop would; or never.
    void answer_with(const control::CommandResult& result) {
        std::lock_guard<std::mutex> hold(lock_);
        result_ = result;
        silent_ = false;
    }
    void stay_silent() {
        std::lock_guard<std::mutex> hold(lock_);
        silent_ = true;
    }
    void post(const control::DriveCommand& command,
              std::function<void(const control::CommandResult&)> done) override {
        std::lock_guard<std::mutex> hold(lock_);
        commands_.push_back(command);
        if (silent_)
            return;
        control::CommandResult result = result_;
        result.view = view_;
        std::thread([done, result] { done(result); }).detach();
    }

  private:
    mutable std::mutex lock_;
    control::ServerView view_;
    std::string root_;
    std::vector<control::DriveCommand> commands_;
    control::CommandResult result_{true, 200, {}, {}, {}};
    bool silent_ = false;
};

} // namespace control_test
