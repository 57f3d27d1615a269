// Temporary folders of the tests on Windows (see tempdir.h): the same one
// folder per process, removed when the process ends. Windows has no
// mkdtemp and no signals that reach a test program under wine, so the name's
// random part comes from the C++ library, and the folder a killed process
// left stays until the system's temporary folder is cleaned.
#include "tempdir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <process.h>
#include <random>
#include <stdexcept>
#include <system_error>

namespace dyrex_test {

namespace fs = std::filesystem;

namespace {

fs::path root; // this process's folder; empty until the first one is made

void remove_root() {
    if (root.empty() || std::getenv("DYREX_TEST_KEEP") != nullptr)
        return;
    std::error_code ec;
    fs::remove_all(root, ec);
}

const fs::path& process_root() {
    if (!root.empty())
        return root;
    root = fs::temp_directory_path() / ("dyrex-tests-" + std::to_string(::_getpid()));
    fs::create_directories(root);
    std::atexit(remove_root);
    return root;
}

} // namespace

std::string make_temp_dir(const std::string& prefix) {
    static std::mt19937_64 random{std::random_device{}()};
    const fs::path& in = process_root();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[8];
        std::snprintf(tail, sizeof tail, "%06llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFF));
        const fs::path dir = in / (prefix + "-" + tail);
        std::error_code ec;
        if (fs::create_directory(dir, ec))
            return dir.generic_string();
    }
    throw std::runtime_error("cannot make a temporary folder in " + in.string());
}

} // namespace dyrex_test
