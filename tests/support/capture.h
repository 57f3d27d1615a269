// Capture of what the code under test writes on standard output or standard
// error, for the tests to compare.
//
// CaptureStdout (or CaptureStderr) sends everything written on that stream,
// by the C library, by C++ streams or straight to the file descriptor, into
// an unnamed temporary file; GetCapturedStdout (GetCapturedStderr) puts the
// stream back and returns what was written meanwhile. Each stream has one
// capture at a time. The temporary file has no name, so nothing is left
// behind even when a test is stopped.
//
// Index:
//   CaptureStdout / GetCapturedStdout   capture standard output
//   CaptureStderr / GetCapturedStderr   capture standard error
#pragma once

#include <string>

namespace dyrex_test {

void CaptureStdout();
void CaptureStderr();
std::string GetCapturedStdout();
std::string GetCapturedStderr();

} // namespace dyrex_test
