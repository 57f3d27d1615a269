// The line after a port failure: each platform names its own fixes, on
// every build.
#include "portfail.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string advice(const char* name, PortTrouble trouble, PortNaming naming) {
    PortFailure failure{};
    failure.call = "open";
    std::snprintf(failure.reason, sizeof failure.reason, "The reason");
    std::snprintf(failure.device, sizeof failure.device, "%s", name);
    std::snprintf(failure.group, sizeof failure.group, "dialout");
    failure.trouble = trouble;
    PortKeep keep;
    port_named(keep, name);
    std::FILE* stream = std::tmpfile();
    port_advise_as(keep, stream, failure, naming);
    std::rewind(stream);
    std::string line;
    for (int c; (c = std::fgetc(stream)) != EOF;)
        line += static_cast<char>(c);
    std::fclose(stream);
    return line;
}

struct FixCase {
    PortTrouble trouble;
    std::vector<std::string> windows; // what the Windows line must name
};

// Windows' own fixes: the number Device Manager shows, -p COM7, the device
// path past COM9, the adapter's driver; never a device file or a group.
TEST(PortAdvice, WindowsNamesWindowsFixes) {
    const FixCase cases[] = {
        {PORT_NO_DEVICE, {"Device Manager", "-p COM7", "\\\\.\\COM12", "past COM9"}},
        {PORT_BUSY, {"Another program has it open", "start dyrex again"}},
        {PORT_DENIED, {"Another program has it open"}},
        {PORT_NOT_SERIAL, {"not a serial port", "-p COM7", "Device Manager"}},
        {PORT_GONE, {"adapter pulled out", "driver"}},
        {PORT_TROUBLE_OTHER, {": The reason.\n"}},
    };
    for (const FixCase& c : cases) {
        for (const char* name : {"COM2", "COM7", "\\\\.\\COM12"}) {
            const std::string line = advice(name, c.trouble, PORT_NAMING_WINDOWS);
            const std::string what = std::string(name) + ", trouble " + std::to_string(c.trouble);
            for (const std::string& text : c.windows)
                EXPECT_NE(line.find(text), std::string::npos) << what << ": " << line;
            for (const char* posix : {"/dev/", "group", "adduser", "ModemManager", "DYREX_COM"})
                EXPECT_EQ(line.find(posix), std::string::npos) << what << ": " << line;
        }
    }
}

// The POSIX line keeps the device files, variables and groups.
TEST(PortAdvice, PosixNamesItsVariableAndGroup) {
    EXPECT_NE(advice("COM2", PORT_NO_DEVICE, PORT_NAMING_POSIX).find("DYREX_COM2=/dev/ttyUSB0"),
              std::string::npos);
    EXPECT_NE(advice("/dev/ttyUSB0", PORT_DENIED, PORT_NAMING_POSIX).find("adduser $USER dialout"),
              std::string::npos);
    EXPECT_EQ(advice("/dev/ttyUSB0", PORT_NO_DEVICE, PORT_NAMING_POSIX).find("DYREX_COM"),
              std::string::npos);
}

} // namespace
