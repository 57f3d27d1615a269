// The fixture of the tests on the library's routes: a library folder of
// the test's own behind a fake drive server, a control server on an
// ephemeral port of 127.0.0.1, and a change request that carries the
// header changes need.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "control.h"
#include "fake_backend.h"
#include "http_client.h"
#include "tempdir.h"

namespace control_test {

class ApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dyrex_test::make_temp_dir("library");
        backend_.set_library(root_);
        control::ControlConfig config;
        config.address = "127.0.0.1:0";
        std::string why;
        server_ = control::ControlServer::start(config, backend_, &why);
        ASSERT_NE(server_, nullptr) << why;
    }
    HttpAnswer call(const std::string& method, const std::string& target,
                    const std::string& body = {}) {
        HttpRequest request;
        request.method = method;
        request.target = target;
        request.body = body;
        request.headers = {{"X-Dyrex-Request", "1"}};
        return exchange(server_->port(), request);
    }

    FakeBackend backend_;
    std::unique_ptr<control::ControlServer> server_;
    std::string root_;
};

} // namespace control_test
