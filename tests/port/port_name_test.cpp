// The port name rule of every line (portname.h), both platforms' forms on
// every build, with the environment given by the table.
#include "portname.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The environment of one case: DYREX_COMn set to value, every other
// variable unset.
const char* set_variable = nullptr;
const char* set_value = nullptr;
const char* lookup(const char* variable) {
    return set_variable != nullptr && std::strcmp(variable, set_variable) == 0 ? set_value
                                                                               : nullptr;
}

struct NameCase {
    const char* name;
    const char* variable; // set in the environment of the case, or null
    const char* value;
    const char* posix;   // the device on POSIX; null: no port name
    const char* windows; // the device on Windows; null: no port name
};

std::string describe(const NameCase& c, PortNaming naming) {
    std::string what = c.name != nullptr ? c.name : "(null)";
    if (c.variable != nullptr)
        what += std::string(" with ") + c.variable + "=" + c.value;
    return what + (naming == PORT_NAMING_POSIX ? " on POSIX" : " on Windows");
}

TEST(PortName, EachNameReachesItsDevice) {
    const NameCase cases[] = {
        // COM1 to COM4 by their first four characters, in any case.
        {"COM1", nullptr, nullptr, "/dev/ttyS0", "\\\\.\\COM1"},
        {"com2", nullptr, nullptr, "/dev/ttyS1", "\\\\.\\COM2"},
        {"Com3:", nullptr, nullptr, "/dev/ttyS2", "\\\\.\\COM3"},
        {"cOm4", nullptr, nullptr, "/dev/ttyS3", "\\\\.\\COM4"},
        // Windows numbers every port: a whole COMn name is that port.
        {"COM12", nullptr, nullptr, "/dev/ttyS0", "\\\\.\\COM12"},
        {"COM5", nullptr, nullptr, nullptr, "\\\\.\\COM5"},
        {"COM7", nullptr, nullptr, nullptr, "\\\\.\\COM7"},
        {"com12:", nullptr, nullptr, "/dev/ttyS0", "\\\\.\\COM12"},
        {"COM256", nullptr, nullptr, "/dev/ttyS1", "\\\\.\\COM256"},
        {"COM257", nullptr, nullptr, "/dev/ttyS1", nullptr},
        {"COM0005", nullptr, nullptr, nullptr, nullptr},
        {"COM7x", nullptr, nullptr, nullptr, nullptr},
        {"COM7", "DYREX_COM7", "/dev/ttyUSB0", nullptr, "\\\\.\\COM7"},
        {"Com2x", nullptr, nullptr, "/dev/ttyS1", "\\\\.\\COM2"},
        // What is no port name.
        {"COM0", nullptr, nullptr, nullptr, nullptr},
        {"COM1:x", nullptr, nullptr, "/dev/ttyS0", "\\\\.\\COM1"},
        {"LPT1", nullptr, nullptr, nullptr, nullptr},
        {"COM", nullptr, nullptr, nullptr, nullptr},
        {"CO", nullptr, nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr, nullptr},
        {"dev/ttyS0", nullptr, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
        // A device path: the platform's own form only.
        {"/dev/ttyUSB0", nullptr, nullptr, "/dev/ttyUSB0", nullptr},
        {"\\\\.\\COM12", nullptr, nullptr, nullptr, "\\\\.\\COM12"},
        {"\\\\.\\com5", nullptr, nullptr, nullptr, "\\\\.\\com5"},
        // DYREX_COMn names the device of COMn; an empty one does not count,
        // and another COMn's is not looked at.
        {"COM2", "DYREX_COM2", "/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"com2:", "DYREX_COM2", "/dev/ttyACM1", "/dev/ttyACM1", "/dev/ttyACM1"},
        {"COM2", "DYREX_COM2", "", "/dev/ttyS1", "\\\\.\\COM2"},
        {"COM1", "DYREX_COM2", "/dev/ttyUSB0", "/dev/ttyS0", "\\\\.\\COM1"},
        {"/dev/ttyS3", "DYREX_COM2", "/dev/ttyUSB0", "/dev/ttyS3", nullptr},
        // On Windows a bare port name in the variable is its device; any
        // other value is a path as it stands, on both.
        {"COM3", "DYREX_COM3", "COM7", "COM7", "\\\\.\\COM7"},
        {"COM3", "DYREX_COM3", "com12", "com12", "\\\\.\\com12"},
        {"COM3", "DYREX_COM3", "COM", "COM", "COM"},
        {"COM3", "DYREX_COM3", "COM7x", "COM7x", "COM7x"},
        {"COM3", "DYREX_COM3", "\\\\.\\COM9", "\\\\.\\COM9", "\\\\.\\COM9"},
        {"COM3", "DYREX_COM3", "COM123456789012345678901234", "COM123456789012345678901234",
         "COM123456789012345678901234"}, // too long to be made a device name
    };
    for (const NameCase& c : cases) {
        set_variable = c.variable;
        set_value = c.value;
        for (const PortNaming naming : {PORT_NAMING_POSIX, PORT_NAMING_WINDOWS}) {
            const char* expected = naming == PORT_NAMING_POSIX ? c.posix : c.windows;
            const std::string what = describe(c, naming);
            PortTarget target;
            const int rc = port_name_resolve(c.name, naming, lookup, &target);
            if (expected == nullptr) {
                EXPECT_EQ(rc, 0) << what;
                continue;
            }
            ASSERT_EQ(rc, 1) << what;
            EXPECT_STREQ(target.path(), expected) << what;
        }
    }
    set_variable = set_value = nullptr;
}

// A name far longer than any buffer of the line reaches its device whole.
TEST(PortName, ALongDevicePathIsTakenWhole) {
    const std::string posix = "/dev/serial/by-id/" + std::string(300, 'u');
    const std::string windows = "\\\\.\\" + std::string(300, 'w');
    PortTarget target;
    ASSERT_EQ(port_name_resolve(posix.c_str(), PORT_NAMING_POSIX, lookup, &target), 1);
    EXPECT_EQ(target.path(), posix);
    ASSERT_EQ(port_name_resolve(windows.c_str(), PORT_NAMING_WINDOWS, lookup, &target), 1);
    EXPECT_EQ(target.path(), windows);
}

// The sentence for a name that is none names the platform's own forms.
TEST(PortName, TheHintNamesThePlatformsOwnForms) {
    const std::string posix = port_name_hint(PORT_NAMING_POSIX);
    const std::string windows = port_name_hint(PORT_NAMING_WINDOWS);
    EXPECT_NE(posix.find("/dev/ttyUSB0"), std::string::npos) << posix;
    EXPECT_NE(windows.find("COM7"), std::string::npos) << windows;
    EXPECT_NE(windows.find("\\\\.\\COM12"), std::string::npos) << windows;
    EXPECT_NE(windows.find("Device Manager"), std::string::npos) << windows;
    EXPECT_EQ(windows.find("/dev/"), std::string::npos) << windows;
}

// The build's own rule is the one its line uses.
TEST(PortName, TheHostRuleIsThePlatformsOwn) {
#if defined(_WIN32)
    EXPECT_EQ(PORT_NAMING_HOST, PORT_NAMING_WINDOWS);
#else
    EXPECT_EQ(PORT_NAMING_HOST, PORT_NAMING_POSIX);
#endif
}

} // namespace
