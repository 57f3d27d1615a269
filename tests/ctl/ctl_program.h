// The dyrexctl that the ctl tests start, against a control server that the
// test runs itself (control.h) with the fake drive server of the control
// tests behind it (tests/control/fake_backend.h).
//
// By default the tests run the dyrexctl of this build. DYREX_TEST_CTL names
// another one, such as dyrexctl.exe of the Windows build, which runs under
// wine (DYREX_TEST_WINE, default "wine"); its CR LF line ends are read as
// LF, so that the tests compare the same texts.
//
// Every run gets an environment of the test's own: HOME and XDG_STATE_HOME
// in the test's folder, and no STATE_DIRECTORY, DYREX_TOKEN or
// DYREX_CONTROL from the machine, so that no token or address of a dyrex
// of this machine reaches the test.
//
// Index:
//   CtlFixture          a library folder, a working folder, a server
//   CtlFixture::start   (re)start the server with a configuration
//   CtlFixture::launch  how dyrexctl is started with the words given
//   CtlFixture::ctl     run dyrexctl with --control of the server
//   CtlFixture::bare    run dyrexctl with exactly the words given
//   ctl_is_windows      whether the dyrexctl under test is a Windows program
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control.h"
#include "fake_backend.h"
#include "runner.h"
#include "tempdir.h"

namespace ctl_test {

inline std::string ctl_file() {
    const char* other = std::getenv("DYREX_TEST_CTL");
    return other != nullptr && *other != '\0' ? other : DYREXCTL_PATH;
}

inline bool ctl_is_windows() {
    const std::string file = ctl_file();
    return file.size() > 4 && file.compare(file.size() - 4, 4, ".exe") == 0;
}

struct Ran {
    int status = -1;
    std::string out, err;
};

inline std::string without_cr(const std::string& text) {
    std::string t;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n')
            t += text[i];
    return t;
}

class CtlFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        home = dyrex_test::make_temp_dir("ctl");
        library = home + "/library";
        work = home + "/work";
        std::filesystem::create_directories(library);
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(home + "/state");
        backend.set_library(library);
        start({});
    }

    void start(control::ControlConfig config) {
        server.reset();
        config.address = "127.0.0.1:0";
        std::string why;
        server = control::ControlServer::start(config, backend, &why);
        ASSERT_NE(server, nullptr) << why;
        port = std::to_string(server->port());
    }

    dyrex_test::Launch launch(const std::vector<std::string>& words,
                              const std::map<std::string, std::string>& env_more = {}) const {
        std::map<std::string, std::string> env = {{"HOME", home},         {"XDG_STATE_HOME", home + "/state"},
                                                  {"STATE_DIRECTORY", ""}, {"DYREX_TOKEN", ""},
                                                  {"DYREX_CONTROL", ""},   {"WINEDEBUG", "-all"}};
        for (const auto& [name, value] : env_more)
            env[name] = value;
        dyrex_test::Launch l;
        if (ctl_is_windows()) {
            const char* wine = std::getenv("DYREX_TEST_WINE");
            l.args.push_back(wine != nullptr && *wine != '\0' ? wine : "wine");
        }
        l.args.push_back(ctl_file());
        l.args.insert(l.args.end(), words.begin(), words.end());
        l.env.assign(env.begin(), env.end());
        l.cwd = work;
        return l;
    }

    Ran bare(const std::vector<std::string>& words, const std::map<std::string, std::string>& env_more = {}) const {
        const auto done = dyrex_test::run_process(launch(words, env_more), std::chrono::seconds(60));
        return {done.ending.status(), without_cr(done.out), without_cr(done.err)};
    }

    std::vector<std::string> with_control(const std::vector<std::string>& words) const {
        std::vector<std::string> all = {"--control", "127.0.0.1:" + port};
        all.insert(all.end(), words.begin(), words.end());
        return all;
    }

    Ran ctl(const std::vector<std::string>& words, const std::map<std::string, std::string>& env_more = {}) const {
        return bare(with_control(words), env_more);
    }

    control_test::FakeBackend backend;
    std::unique_ptr<control::ControlServer> server;
    std::string home, library, work, port;
};

} // namespace ctl_test
