// The port name rule of every line (see portname.h).
#include "portname.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kWindowsDevicePrefix[] = "\\\\.\\";
constexpr std::size_t kWindowsPrefixLength = sizeof kWindowsDevicePrefix - 1;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Does text begin with COM1 to COM4, in any case? The number, else 0.
int com_number(const char* text) {
    char word[4] = {};
    for (std::size_t i = 0; i < sizeof word && text[i] != '\0'; ++i)
        word[i] = upper(text[i]);
    if (std::strncmp(word, "COM", 3) != 0 || word[3] < '1' || word[3] > '4')
        return 0;
    return word[3] - '0';
}

// True when a variable's value is a bare Windows port name such as COM7
// that fits a made path.
bool is_bare_port_name(const char* value, std::size_t room) {
    if (upper(value[0]) != 'C' || upper(value[1]) != 'O' || upper(value[2]) != 'M' ||
        value[3] == '\0')
        return false;
    for (const char* c = value + 3; *c != '\0'; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return kWindowsPrefixLength + std::strlen(value) < room;
}

// On Windows, the number of a whole port name, COM and digits with an
// optional colon ("COM7", "com12:"); -1 when that number is 0 or past 256,
// the last port Windows numbers; 0 for a name of another form.
int windows_com_number(const char* text) {
    if (upper(text[0]) != 'C' || upper(text[1]) != 'O' || upper(text[2]) != 'M')
        return 0;
    const char* c = text + 3;
    while (*c >= '0' && *c <= '9')
        ++c;
    if (c == text + 3 || (*c == ':' ? c[1] != '\0' : *c != '\0'))
        return 0;
    if (c - (text + 3) > 3)
        return -1;
    const int number = std::atoi(text + 3);
    return number >= 1 && number <= 256 ? number : -1;
}

const char* environment(const char* variable) {
    return std::getenv(variable);
}

} // namespace

int port_name_resolve(const char* name, PortNaming naming, PortLookup lookup, PortTarget* target) {
    *target = PortTarget{};
    if (name == nullptr)
        return 0;
    const bool windows = naming == PORT_NAMING_WINDOWS;
    if (windows ? std::strncmp(name, kWindowsDevicePrefix, kWindowsPrefixLength) == 0
                : name[0] == '/') {
        target->as_given = name;
        return 1;
    }
    // Windows numbers every port: COM7 is a port as COM2 is, and COM12 is
    // not COM1.
    if (windows) {
        const int number = windows_com_number(name);
        if (number == -1)
            return 0;
        if (number > 4) {
            target->com = number;
            std::snprintf(target->made, sizeof target->made, "%sCOM%d", kWindowsDevicePrefix,
                          number);
            return 1;
        }
        target->com = number != 0 ? number : com_number(name);
    } else {
        target->com = com_number(name);
    }
    if (target->com == 0)
        return 0;
    char variable[] = "DYREX_COMn";
    variable[sizeof variable - 2] = static_cast<char>('0' + target->com);
    const char* value = (lookup != nullptr ? lookup : environment)(variable);
    if (value != nullptr && value[0] != '\0') {
        if (windows && is_bare_port_name(value, sizeof target->made))
            std::snprintf(target->made, sizeof target->made, "%s%s", kWindowsDevicePrefix, value);
        else
            target->as_given = value;
    } else if (windows) {
        std::snprintf(target->made, sizeof target->made, "%sCOM%d", kWindowsDevicePrefix,
                      target->com);
    } else {
        std::snprintf(target->made, sizeof target->made, "/dev/ttyS%d", target->com - 1);
    }
    return 1;
}

const char* port_name_hint(PortNaming naming) {
    if (naming == PORT_NAMING_WINDOWS)
        return "A port is COM1, COM7 or any other COM number (Device Manager shows the adapter's "
               "under Ports (COM & LPT)), or a device path such as \\\\.\\COM12.";
    return "A port is COM1 to COM4 (DYREX_COMn names the device of COMn), or the device's own "
           "path, such as /dev/ttyUSB0.";
}
