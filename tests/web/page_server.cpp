// A control server with a fake drive server behind it and a real library
// folder: the browser page against the control server alone, for working on
// the page (the browser tests run against dyrex itself).
//   web_page_server PORT LIBRARY [STATE]   serves until its standard input
//   closes; with STATE, a token is needed (its file in the folder STATE).
#include <cstdio>
#include <iostream>
#include <string>

#include "control.h"
#include "fake_backend.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: web_page_server PORT LIBRARY [STATE]\n");
        return 2;
    }
    control_test::FakeBackend backend;
    backend.set_library(argv[2]);
    control::ControlConfig config;
    config.address = std::string("127.0.0.1:") + argv[1];
    if (argc == 4) {
        config.state_dir = argv[3];
        config.require_token = true;
    }
    std::string why;
    auto server = control::ControlServer::start(config, backend, &why);
    if (!server) {
        std::fprintf(stderr, "web_page_server: %s\n", why.c_str());
        return 1;
    }
    std::printf("http://127.0.0.1:%u/\n", server->port());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
