// Starting and stopping dyrex on a pseudo-terminal, or opening a serial
// device where the server runs at the far end of a cable.
//
// How it works: server_start opens a pseudo-terminal, puts its slave side in
// raw mode and keeps it open (so px8sim can see how many bytes the server has
// not read yet, and so the line survives the server closing it), then starts
// dyrex with the slave's path in DYREX_<PORT> (DYREX_COM2 by default), its
// standard input on a pipe (a byte there is a key that ends the server) and
// its standard output and error appended to a log file. The server is ready
// once its start-up banner "Starting Dyrex on" is in the log; it then owns
// the slave, configured for EPSP. server_stop ends it with SIGTERM (or with a
// key) and reports its exit status.
//
// Index:
//   server_start   open the pty, start dyrex, wait for its banner; 1 or -1
//   server_stop    stop dyrex and collect its status; 1 when it ended with 0
//   server_alive   1 while the server process runs
//   server_log_tail  the last lines of the server's log, for messages
//   device_open    open a serial device raw at a bit rate; 1 or -1
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace px8sim {

struct Server {
    int master = -1;        // px8sim's end of the line
    int slave = -1;         // kept open: raw, and for the unread count
    std::string slave_path; // what DYREX_<PORT> holds
    pid_t pid = -1;         // the dyrex process, or -1
    int key_pipe = -1;      // write end of the server's standard input
    std::string log_path;   // the server's standard output and error
    int exit_status = -1;   // after server_stop: the status, 128+signal if killed
};

// Starts program with args (its operands and options) on a new pty named to
// it as port (COM1..COM4). error gets a sentence when the result is -1.
[[nodiscard]] int server_start(Server& server, const std::string& program,
                               const std::vector<std::string>& args, const std::string& port,
                               const std::string& log_path, double ready_timeout_s,
                               std::string& error);
// Stops the server: by a key byte on its standard input when by_key, else by
// SIGTERM; kills it after timeout_s. Returns 1 when it ended with status 0.
int server_stop(Server& server, bool by_key, double timeout_s);
int server_alive(Server& server);
std::string server_log_tail(const Server& server, int lines);

// Opens a serial device for px8sim's end of a cable: raw, 8N1, no flow
// control, at bits_per_second. Returns the descriptor, or -1 with error set.
int device_open(const std::string& path, int bits_per_second, std::string& error);

} // namespace px8sim
