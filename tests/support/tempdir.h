// Temporary folders of the tests, which leave nothing behind.
//
// Every temporary folder a test process makes lies in one folder of its own,
// <temporary directory>/dyrex-tests-<process id>. That folder goes when the
// process ends normally, when SIGINT, SIGTERM or SIGHUP stops it, and, for a
// process that was killed outright (a time-out's SIGKILL), when the next
// test process starts: each one removes the folders of processes that no
// longer run. A forked child (a death test) never removes its parent's
// folder. With DYREX_TEST_KEEP set in the environment nothing is removed,
// so the files of a failing test can be looked at.
//
// Index:
//   make_temp_dir  a new, empty folder; its path
#pragma once

#include <string>

namespace dyrex_test {

// Makes a new empty folder named <prefix>-XXXXXX in the process's folder and
// returns its path; throws std::runtime_error when it cannot.
std::string make_temp_dir(const std::string& prefix);

} // namespace dyrex_test
