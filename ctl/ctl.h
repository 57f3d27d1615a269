// ctl - dyrexctl, the command-line client of dyrex's control API: it shows
// the drives and the library of a running dyrex and changes them.
//
// How it works
// ------------
// main.cpp reads the command line (the option library getopts/) into an
// Invocation: the global options, the command word, its operands and its
// own options, which may stand anywhere after the command word. settings.cpp
// finds the server and the token (Settings): the control address from
// --control, else $DYREX_CONTROL, else 8088 on loopback; the token from
// --token-file, else $DYREX_TOKEN, else the file control.token in dyrex's
// state folder when it exists. commands.cpp runs the command: one HTTP
// request or a few (http.h, the only source that includes Boost.Beast), its
// JSON read into plain records and its bodies written (reply.h, the only
// source that includes nlohmann-json), the records printed as tables
// (print.h), host files read and written whole (hostfiles.h).
//
// Every name that comes from the server (CP/M names, file names of the
// library, texts of the server's) may hold any bytes: printing escapes the
// control characters, so that no name can move the cursor or retitle the
// terminal. A file taken out of an image (get) lands in the current folder
// under its CP/M name and nowhere else: a name that would reach another
// folder is refused.
//
// Exit status: 0 done; 1 the server refused (its own message on standard
// error) or a host file could not be read or written; 2 bad usage; 3 the
// server could not be reached; 4 check found problems in a volume.
//
// Index:
//   Exit            the exit statuses
//   Invocation      the command line as read
//   Settings        where the server is and the token it wants
//   find_settings   the settings from the options and the environment
//   check_command   the command's operands and options, before anything is sent
//   run_command     run the command of an invocation; its exit status
//   print_commands  the commands, for the help
//   drive_letter    "d", "d:", "D", "D:" as a drive letter
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ctl {

enum Exit : int { exit_ok = 0, exit_refused = 1, exit_usage = 2, exit_unreachable = 3, exit_problems = 4 };

struct Invocation {
    std::string control;      // --control, empty when not given
    std::string token_file;   // --token-file, empty when not given
    bool json = false;        // --json: print the API's JSON as it is
    std::string command;      // status, mount, ...
    std::vector<std::string> operands;
    bool read_only = false;   // mount --read-only
    bool force = false;       // eject --force
    bool text = false;        // get, put -t
    int user = 0;             // get, put -u USER
    bool user_given = false;
    bool replace = false;     // put, upload, rename: over an existing entry; get, download: over a host file
    bool d88 = false;         // new --d88
};

struct Settings {
    std::string host;         // the address to connect to, a literal
    std::uint16_t port = 8088;
    std::string host_header;  // the Host header: address and port as the server checks them
    std::string shown;        // the address as messages show it
    std::string control;      // the [ADDRESS:]PORT it came from
    std::string token;        // empty: none sent
    std::string token_note;   // why a token file was not used (it could not be read); empty: nothing to say
};

// Fills *settings from the invocation and the environment. False with a
// sentence in *why for a bad address or a token file that cannot be read.
[[nodiscard]] bool find_settings(const Invocation& invocation, Settings* settings, std::string* why);

// Whether the command of invocation is one, with the operands and options
// it takes: exit_ok, or exit_usage after the message.
[[nodiscard]] int check_command(const Invocation& invocation);

// Runs invocation's command (checked by check_command) against the server
// of settings; the exit status.
[[nodiscard]] int run_command(const Invocation& invocation, const Settings& settings);

// The commands and their operands, one a line, for the help.
void print_commands(std::FILE* out);

// The letter 'd' to 'g' of a drive written d, d:, D or D:; 0 for anything else.
[[nodiscard]] char drive_letter(const std::string& word);

} // namespace ctl
