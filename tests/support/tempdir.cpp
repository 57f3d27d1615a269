// Temporary folders of the tests (see tempdir.h).
#include "tempdir.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <signal.h>
#include <unistd.h>

namespace dyrex_test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootPrefix = "dyrex-tests-";

fs::path root;   // this process's folder; empty until the first one is made
pid_t owner = 0; // the process that made it

// DYREX_TEST_KEEP in the environment keeps every folder for a look after the run.
bool keep_files() {
    return std::getenv("DYREX_TEST_KEEP") != nullptr;
}

void remove_root() {
    if (owner != ::getpid() || root.empty() || keep_files())
        return;
    std::error_code ec;
    fs::remove_all(root, ec);
}

extern "C" void remove_root_and_stop(int sig) {
    remove_root();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Removes the folders that processes which no longer run have left.
void sweep_stale_roots(const fs::path& tmp) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tmp, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kRootPrefix, 0) != 0)
            continue;
        char* end = nullptr;
        const long pid =
            std::strtol(name.c_str() + std::char_traits<char>::length(kRootPrefix), &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path(), ec);
    }
}

const fs::path& process_root() {
    if (!root.empty() && owner == ::getpid())
        return root;
    const fs::path tmp = fs::temp_directory_path();
    if (!keep_files())
        sweep_stale_roots(tmp);
    owner = ::getpid();
    root = tmp / (kRootPrefix + std::to_string(owner));
    fs::create_directories(root);
    std::atexit(remove_root);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (std::signal(sig, remove_root_and_stop) == SIG_IGN)
            std::signal(sig, SIG_IGN); // one that was ignored stays so
    return root;
}

} // namespace

std::string make_temp_dir(const std::string& prefix) {
    std::string name = (process_root() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder in " + root.string());
    return name;
}

} // namespace dyrex_test
