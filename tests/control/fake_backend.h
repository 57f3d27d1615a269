// A drive server for the control tests: a status and a library folder that
// a test sets, read under a lock as the control server's thread reads them.
#pragma once

#include <mutex>
#include <string>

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

  private:
    mutable std::mutex lock_;
    control::ServerView view_;
    std::string root_;
};

} // namespace control_test
