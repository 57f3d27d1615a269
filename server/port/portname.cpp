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
    target->com = com_number(name);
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
