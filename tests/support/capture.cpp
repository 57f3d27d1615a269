// Capture of standard output and standard error (see capture.h).
#include "capture.h"
#include "tempdir.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace dyrex_test {

namespace {

// One stream's capture: the file that takes its bytes and the descriptor
// that the stream had before.
struct Capture {
    int fd;
    std::FILE* stream;
    std::FILE* file = nullptr;
    int saved = -1;
};

Capture out_capture{STDOUT_FILENO, stdout};
Capture err_capture{STDERR_FILENO, stderr};

void flush_all() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

void begin(Capture& c) {
    if (c.file != nullptr)
        throw std::logic_error("the stream is captured already");
    flush_all();
    // A file of the test's own: Windows' tmpfile() makes its files in the
    // drive's root, where test programs side by side take each other's names.
    const std::string path = make_temp_dir("capture") + "/stream";
    c.file = std::fopen(path.c_str(), "w+b");
    c.saved = ::dup(c.fd);
    if (c.file == nullptr || c.saved < 0 || ::dup2(::fileno(c.file), c.fd) < 0)
        throw std::runtime_error("cannot capture the stream");
}

std::string end(Capture& c) {
    if (c.file == nullptr)
        throw std::logic_error("the stream is not captured");
    flush_all();
    ::dup2(c.saved, c.fd);
    ::close(c.saved);
    std::string text;
    std::rewind(c.file);
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, c.file)) > 0;)
        text.append(chunk, n);
    std::fclose(c.file);
    c.file = nullptr;
    c.saved = -1;
    return text;
}

} // namespace

void CaptureStdout() {
    begin(out_capture);
}
void CaptureStderr() {
    begin(err_capture);
}
std::string GetCapturedStdout() {
    return end(out_capture);
}
std::string GetCapturedStderr() {
    return end(err_capture);
}

} // namespace dyrex_test
