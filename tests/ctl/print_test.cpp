// The tables and the escaping of dyrexctl, in process: what the control
// tests' server does not send yet (a drive's activity, the line) and the
// characters that could fool a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "print.h"

namespace {

// Compares the escaping and the status table with exact expected texts, without a server or a
// second process. The helper here lets a print function write into a memory stream and returns the
// text, while the status records are filled in by hand. The current time is passed in as a number,
// so the printed times do not depend on when the test runs.
std::string printed(void (*print)(const ctl::StatusRecord&, std::int64_t, std::FILE*), const ctl::StatusRecord& r,
                    std::int64_t now_ms) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    print(r, now_ms, out);
    // The stream sets text and size for good when it is closed, so they are read after this. The
    // buffer then belongs to the caller, who frees it once it is copied.
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

TEST(CtlShown, EscapesWhatCouldFoolTheTerminal) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"FOO.COM", "FOO.COM"},
        {"A\x1b[2JB", "A\\x1b[2JB"},                       // an escape sequence
        {std::string("N\0L", 3), "N\\x00L"},              // NUL, DEL, a tab
        {"\x7f\t", "\\x7f\\x09"},
        {"back\\slash", "back\\\\slash"},                 // so escapes cannot be forged
        {"caf\xc3\xa9", "caf\xc3\xa9"},                   // UTF-8 passes
        {"\xc2\x9b" "2J", "\\u009b2J"},                   // C1 CSI
        {"abc\xe2\x80\xae" "gpj.exe", "abc\\u202egpj.exe"}, // right-to-left override
        {"\xff\xc3", "\\xff\\xc3"},                      // not UTF-8, and a character cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                      // an overlong '/'
    };
    for (const Case& c : cases)
        EXPECT_EQ(ctl::shown(c.text), c.shown) << c.shown;
}

TEST(CtlPrint, StatusShowsActivityTheGuardAndTheLine) {
    // The table prints local times, so the zone is fixed before anything is formatted; tzset makes
    // the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::int64_t now = 1798804800000; // 2027-01-01 12:00:00 UTC
    ctl::StatusRecord status;
    ctl::DriveRow d;
    d.drive = "d";
    d.kind = "flat";
    d.library_name = "work.img";
    d.busy = true;
    d.write_guard = true;
    d.last_request = "WRITE track 4 sector 12";
    d.last_request_ms = now - 2000;
    d.reads = 120, d.writes = 4, d.errors = 1;
    status.drives.push_back(d);
    ctl::DriveRow e;
    e.drive = "e";
    e.kind = "folder";
    e.name = "/srv/px8";
    e.unsaved = true;
    e.last_request = "READ track 0 sector 1";
    // This request is 86400000 ms, exactly a day, before now, so its date is printed too. The one
    // on D: is two seconds old and shows the time alone.
    e.last_request_ms = now - 86400000;
    status.drives.push_back(e);
    ctl::DriveRow f;
    f.drive = "f";
    // A drive that is not served is shown as off, with dashes for its name, protection and state.
    f.served = false;
    status.drives.push_back(f);
    status.line.present = true;
    status.line.device = "/dev/ttyUSB0";
    status.line.speed = 38400;
    status.line.last_request_ms = now - 1000;
    status.line.problems_recovered = 3;
    status.line.last_problem = "a block's checksum was wrong";
    status.exchanges = 1200;
    status.commands = 2;

    // D: has two states, which share one cell and set the width of that column. Its write guard
    // also adds the sentence below the table, which the other drives do not get.
    EXPECT_EQ(printed(ctl::print_status, status, now),
              "DRIVE  KIND    NAME      PROTECTION  STATE              READS  WRITES  ERRORS  LAST REQUEST\n"
              "D:     flat    work.img  writable    busy, write guard    120       4       1  WRITE track 4 sector 12 at 11:59:58\n"
              "E:     folder  /srv/px8  writable    unsaved                0       0       0  READ track 0 sector 1 at 2026-12-31 12:00:00\n"
              "F:     off     -         -           -                      0       0       0  -\n"
              "D: waits for CTRL-C on the PX-8: its disk changed, so writes are refused until the PX-8 has read the new "
              "disk's directory.\n"
              "Line: /dev/ttyUSB0 at 38400 bits per second, connected; last request at 11:59:59; 3 line problems "
              "recovered, the last: a block's checksum was wrong.\n"
              "1200 exchanges with the PX-8, 2 commands run.\n");
}

} // namespace
