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

    void set_line(const control::LineView& line) {
        std::lock_guard<std::mutex> hold(lock_);
        view_.line = line;
    }

    // The commands posted, in order.
    std::vector<control::DriveCommand> commands() const {
        std::lock_guard<std::mutex> hold(lock_);
        return commands_;
    }
    // How the next commands are answered: with this result (the view filled
    // in), from a thread of the fake's own as a loop would; or never. A
    // folder change that the result lets through runs its work there first,
    // in the folder the drive's name gives, and answers with the work's
    // result.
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
        const bool work = result.done && command.action == control::DriveAction::folder_change && command.work;
        const std::string folder = view_.drives.at(static_cast<std::size_t>(command.letter - 'd')).name;
        std::thread([this, done, result, work, command, folder] {
            control::CommandResult answer = result;
            if (work) {
                answer = command.work(folder);
                answer.view = result.view;
                std::lock_guard<std::mutex> keep(lock_);
                work_results_.push_back(answer);
            }
            done(answer);
        }).detach();
    }
    // The results of the folder changes' work, in order.
    std::vector<control::CommandResult> work_results() const {
        std::lock_guard<std::mutex> hold(lock_);
        return work_results_;
    }

  private:
    mutable std::mutex lock_;
    control::ServerView view_;
    std::string root_;
    std::vector<control::DriveCommand> commands_;
    std::vector<control::CommandResult> work_results_;
    control::CommandResult result_{true, 200, {}, {}, {}};
    bool silent_ = false;
};

} // namespace control_test
