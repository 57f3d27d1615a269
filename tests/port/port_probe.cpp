// A Windows program that runs the serial line's operations one step at a
// time, as its arguments list them, and prints one line per step: the test
// on the Linux side (win32_port_test.cpp) starts it under wine on a
// pseudo-terminal and checks both what it prints and what the line saw.
//
// Steps and what they print ("STEP -1 CALL CODE FILE LINE DEVICE: REASON"
// for a failing operation):
//   open NAME      os2open into dev_hnd        "open 1"
//   getparm        os2getparm (the snapshot)   "getparm 1"
//   init BPS       os2init                     "init 1"
//   restore        os2setparm of the snapshot, DTR and RTS off   "restore 1"
//   flush          os2flush                    "flush 1"
//   close          os2close                    "close 1"
//   read N         sys_read                    "read COUNT MS HEX"
//   within N MS    sys_read_within             "within COUNT MS HEX"
//   write HEX      sys_write                   "write COUNT"
//   sleep MS       sys_sleep                   "sleep MS-TAKEN"
//   console        sys_console_open            "console"
//   key            sys_kbhit, sys_getch        "key HIT KEY"
//   stop           sys_stop_requested          "stop FLAG"
//   tty            sys_output_is_terminal      "tty FLAG"
#include "port.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

PORT snapshot{};

void print_failure(const char* step) {
    const PortFailure* f = port_failure();
    std::printf("%s -1 %s %u %s %u %s: %s\n", step, f->call != nullptr ? f->call : "(none)",
                f->code, f->file != nullptr ? f->file : "", f->line, f->device, f->reason);
}

void print_result(const char* step, int rc) {
    if (rc == -1)
        print_failure(step);
    else
        std::printf("%s %d\n", step, rc);
}

void print_bytes(const char* step, std::int32_t count, std::uint64_t ms, const unsigned char* b) {
    if (count < 0) {
        print_failure(step);
        return;
    }
    std::printf("%s %d %llu ", step, count, static_cast<unsigned long long>(ms));
    for (std::int32_t i = 0; i < count; ++i)
        std::printf("%02x", b[i]);
    std::printf("\n");
}

std::string unhex(const char* text) {
    std::string bytes;
    for (std::size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2)
        bytes += static_cast<char>(std::strtol(std::string(text + i, 2).c_str(), nullptr, 16));
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    static unsigned char buffer[1024];
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
        if (step == "open") {
            const char* name = next();
            print_result("open", os2open(name, &dev_hnd));
        } else if (step == "getparm") {
            print_result("getparm", os2getparm(dev_hnd, &snapshot));
        } else if (step == "init") {
            print_result("init", os2init(dev_hnd, static_cast<std::uint32_t>(std::atoi(next()))));
        } else if (step == "restore") {
            snapshot.modemstatus = {0x00, 0xFC};
            print_result("restore", os2setparm(dev_hnd, &snapshot));
        } else if (step == "flush") {
            print_result("flush", os2flush(dev_hnd));
        } else if (step == "close") {
            print_result("close", os2close(dev_hnd));
        } else if (step == "read" || step == "within") {
            const int n = std::atoi(next());
            const std::uint32_t ms = step == "within" ? std::atoi(next()) : 0;
            const std::uint64_t start = sys_clock_ms();
            const std::int32_t got = step == "read" ? sys_read(dev_hnd, buffer, n)
                                                    : sys_read_within(dev_hnd, buffer, n, ms);
            print_bytes(step.c_str(), got, sys_clock_ms() - start, buffer);
        } else if (step == "write") {
            const std::string bytes = unhex(next());
            const std::int32_t put =
                sys_write(dev_hnd, bytes.data(), static_cast<std::int32_t>(bytes.size()));
            print_result("write", put);
        } else if (step == "sleep") {
            const std::uint64_t start = sys_clock_ms();
            (void)sys_sleep(static_cast<std::uint32_t>(std::atoi(next())));
            std::printf("sleep %llu\n", static_cast<unsigned long long>(sys_clock_ms() - start));
        } else if (step == "console") {
            sys_console_open();
            std::printf("console\n");
        } else if (step == "key") {
            const int hit = sys_kbhit();
            std::printf("key %d %d\n", hit, sys_getch());
        } else if (step == "stop") {
            std::printf("stop %d\n", sys_stop_requested());
        } else if (step == "tty") {
            std::printf("tty %d\n", sys_output_is_terminal());
        } else {
            std::printf("unknown step %s\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    sys_console_restore();
    return 0;
}
