// Where the server is and which token it wants (ctl.h, find_settings).
//
// The token file is looked for where dyrex makes it: the state folder of
// the user who runs dyrexctl (folder/host.h's rule: $STATE_DIRECTORY,
// $XDG_STATE_HOME/dyrex, ~/.local/state/dyrex; %LOCALAPPDATA%\dyrex on
// Windows), and on POSIX systems also /var/lib/dyrex, the state folder of
// the service. The service's file may be for the user dyrex's eyes only: a
// file there that cannot be read is passed over (the server may not even
// want a token), and said only when the server asks for one.
#include "ctl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "address.h"
#include "host.h"
#include "token.h"

namespace ctl {

namespace {

constexpr const char* default_control = "8088";
constexpr const char* service_state = "/var/lib/dyrex";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The token in the file path: its first line, without the white space
// around it. False with the reason in *why.
bool read_token(const std::string& path, std::string* token, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = std::strerror(errno);
        return false;
    }
    std::string line;
    std::getline(in, line);
    const auto first = line.find_first_not_of(" \t\r\n");
    const auto last = line.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) {
        *why = "it is empty";
        return false;
    }
    *token = line.substr(first, last - first + 1);
    return true;
}

std::vector<std::string> token_places() {
    std::vector<std::string> places;
    const std::string state = host_state();
#ifdef _WIN32
    if (!state.empty())
        places.push_back(state + "\\" + control::token_file_name);
#else
    if (!state.empty())
        places.push_back(state + "/" + control::token_file_name);
    if (state != service_state)
        places.push_back(std::string(service_state) + "/" + control::token_file_name);
#endif
    return places;
}

bool find_token(const Invocation& invocation, Settings* settings, std::string* why) {
    if (!invocation.token_file.empty()) {
        std::string reason;
        if (read_token(invocation.token_file, &settings->token, &reason))
            return true;
        *why = "Cannot read the token file " + invocation.token_file + " (" + reason + "); give the file that dyrex " +
               "named at its start.";
        return false;
    }
    settings->token = environment("DYREX_TOKEN");
    if (!settings->token.empty())
        return true;
    for (const std::string& place : token_places()) {
        struct stat st {};
        if (stat(place.c_str(), &st) != 0)
            continue;
        std::string reason = "it is a folder";
        if (!S_ISDIR(st.st_mode) && read_token(place, &settings->token, &reason))
            return true;
        settings->token_note = "The token file " + place + " cannot be read (" + reason +
                               "); run dyrexctl as a user who may read it, or give --token-file FILE.";
    }
    return true;
}

} // namespace

bool find_settings(const Invocation& invocation, Settings* settings, std::string* why) {
    settings->control = invocation.control;
    if (settings->control.empty())
        settings->control = environment("DYREX_CONTROL");
    if (settings->control.empty())
        settings->control = default_control;
    control::ControlAddress address;
    if (!control::parse_control_address(settings->control, &address, why))
        return false;
    // A server that listens on every address is reached on loopback.
    settings->host = address.host == "0.0.0.0" ? "127.0.0.1" : address.host == "::" ? "::1" : address.host;
    settings->port = address.port;
    const bool v6 = settings->host.find(':') != std::string::npos;
    settings->host_header = (v6 ? "[" + settings->host + "]" : settings->host) + ":" + std::to_string(settings->port);
    settings->shown = settings->host_header;
    return find_token(invocation, settings, why);
}

} // namespace ctl
