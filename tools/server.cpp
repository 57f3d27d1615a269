// Starting and stopping dyrex on a pseudo-terminal (see server.h).
#include "server.h"

#include "line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace px8sim {

// Runs one child server on a pseudo-terminal, or opens a real serial port in its place.
// server_start builds the line, the log and the key pipe in that order, forks, then polls the log
// until the banner shows or the child ends. The Server struct carries the descriptors and the pid
// from there to server_stop, which closes them. A pid of -1 means there is no child left to wait
// for, and each place that collects the child sets it, so no process is waited for twice. Failures
// come back as a sentence in error, built from errno by errno_text.
static std::string errno_text(const char* what) {
    return std::string(what) + " failed: " + std::strerror(errno) + ".";
}

// True once the log holds the banner after byte offset from (earlier runs
// may have left their own banners in an appended log).
static bool log_has_banner(const std::string& path, std::streamoff from) {
    std::ifstream in(path);
    in.seekg(from);
    std::string line;
    while (std::getline(in, line))
        if (line.find("Starting Dyrex on") != std::string::npos)
            return true;
    return false;
}

// Lines left with only blanks and dashes are dropped before the last ones are counted, so spinner
// output does not crowd out real messages.
std::string server_log_tail(const Server& server, int lines) {
    std::ifstream in(server.log_path);
    std::vector<std::string> all;
    std::string line;
    while (std::getline(in, line)) {
        // The idle spinner writes a character and a backspace; keep the words.
        std::string clean;
        for (char c : line) {
            // A backspace takes back the character before it, as a terminal would show it: "ab\bc"
            // becomes "ac". At the start of a line there is nothing to take back, and pop_back on
            // an empty string would be undefined.
            if (c == '\b') {
                if (!clean.empty())
                    clean.pop_back();
            } else {
                clean += c;
            }
        }
        if (clean.find_first_not_of(" -") != std::string::npos)
            all.push_back(clean);
    }
    std::string tail;
    // With 10 kept lines and 6 wanted, from is 4. With fewer than wanted it is 0, which also keeps
    // the unsigned subtraction from wrapping.
    const size_t from = all.size() > static_cast<size_t>(lines) ? all.size() - lines : 0;
    for (size_t i = from; i < all.size(); ++i)
        tail += "    " + all[i] + "\n";
    return tail;
}

int server_start(Server& server, const std::string& program, const std::vector<std::string>& args,
                 const std::string& port, const std::string& log_path, double ready_timeout_s,
                 std::string& error) {
    // This forgets any process and descriptors held before, so a Server in use has to go through
    // server_stop first.
    server = Server{};
    server.log_path = log_path;
    server.master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after grantpt and unlockpt have succeeded, hence the order
    // within this condition.
    if (server.master < 0 || grantpt(server.master) != 0 || unlockpt(server.master) != 0) {
        error = errno_text("Opening a pseudo-terminal");
        return -1;
    }
    const char* name = ptsname(server.master);
    if (!name) {
        error = errno_text("ptsname");
        return -1;
    }
    server.slave_path = name;
    server.slave = open(name, O_RDWR | O_NOCTTY);
    if (server.slave < 0) {
        error = errno_text(("Opening " + server.slave_path).c_str());
        return -1;
    }
    termios tio{};
    if (tcgetattr(server.slave, &tio) == 0) {
        cfmakeraw(&tio);
        (void)tcsetattr(server.slave, TCSANOW, &tio);
    }
    (void)fcntl(server.master, F_SETFL, fcntl(server.master, F_GETFL) | O_NONBLOCK);

    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log < 0) {
        error = errno_text(("Opening the server log " + log_path).c_str());
        return -1;
    }
    // The end of the log is noted before the fork, so the banner search starts where this run's
    // output begins.
    const std::streamoff log_start = lseek(log, 0, SEEK_END);
    int keys[2];
    if (pipe(keys) != 0) {
        error = errno_text("pipe");
        close(log);
        return -1;
    }
    // argv for the server: its name, then the arguments as given.
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must be complete before this loop and stay
    // unchanged until execvp.
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string variable = "DYREX_" + port;

    const pid_t pid = fork();
    if (pid < 0) {
        error = errno_text("fork");
        close(log);
        close(keys[0]);
        close(keys[1]);
        return -1;
    }
    if (pid == 0) {
        setenv(variable.c_str(), server.slave_path.c_str(), 1);
        // The pipe and the log must be moved to descriptors 0, 1 and 2 before the loop below
        // closes the rest. That loop also closes the child's copy of the pipe's write end; with it
        // open, the child would never see end of file on its standard input.
        dup2(keys[0], 0);
        dup2(log, 1);
        dup2(log, 2);
        for (int fd = 3; fd < 256; ++fd)
            close(fd);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. Standard error is the log by now, so this text shows up
        // in the last words given by server_start. _exit skips the parent's exit handlers and
        // buffered output, which the fork copied.
        std::fprintf(stderr, "Cannot start %s: %s.\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    close(log);
    close(keys[0]);
    server.key_pipe = keys[1];
    server.pid = pid;

    const double give_up = line_now() + ready_timeout_s;
    while (line_now() < give_up) {
        // The banner is looked for before the exit is checked, so a server that prints it and ends
        // at once still counts as started; server_alive then finds out that it ended.
        if (log_has_banner(log_path, log_start))
            return 1;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            server.pid = -1;
            server.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            error = "dyrex ended with status " + std::to_string(server.exit_status) +
                    " before it was ready. Its last words:\n" + server_log_tail(server, 6);
            return -1;
        }
        line_sleep_until(line_now() + 0.005);
    }
    error = "dyrex did not print its start-up banner within " +
            std::to_string(static_cast<int>(ready_timeout_s)) + " seconds. Its last words:\n" +
            server_log_tail(server, 6);
    (void)server_stop(server, false, 2);
    return -1;
}

// Not just a query: the call that finds the process ended also collects it, records exit_status
// and clears pid. Later calls return 0 without waiting again.
int server_alive(Server& server) {
    if (server.pid < 0)
        return 0;
    int status = 0;
    if (waitpid(server.pid, &status, WNOHANG) == server.pid) {
        server.pid = -1;
        server.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return 0;
    }
    return 1;
}

// May be called again after a stop, or after the server ended by itself: the pid and descriptors
// are then -1 and only the recorded status is judged. A server that dies of SIGTERM without
// handling it gets 128 + 15 = 143, so the result is -1.
int server_stop(Server& server, bool by_key, double timeout_s) {
    if (server.pid > 0) {
        if (by_key) {
            const char key = 'q';
            if (write(server.key_pipe, &key, 1) != 1)
                kill(server.pid, SIGTERM);
        } else {
            kill(server.pid, SIGTERM);
        }
        const double give_up = line_now() + timeout_s;
        while (server_alive(server) && line_now() < give_up)
            line_sleep_until(line_now() + 0.005);
        // server_alive clears pid once the process has ended, so a pid still set here means the
        // timeout ran out. The waitpid after SIGKILL blocks until the process is collected,
        // leaving no zombie.
        if (server.pid > 0) {
            kill(server.pid, SIGKILL);
            int status = 0;
            waitpid(server.pid, &status, 0);
            server.pid = -1;
            server.exit_status = 128 + SIGKILL;
        }
    }
    if (server.key_pipe >= 0)
        close(server.key_pipe);
    if (server.master >= 0)
        close(server.master);
    if (server.slave >= 0)
        close(server.slave);
    server.key_pipe = server.master = server.slave = -1;
    return server.exit_status == 0 ? 1 : -1;
}

static speed_t speed_of(int bits_per_second) {
    switch (bits_per_second) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

int device_open(const std::string& path, int bits_per_second, std::string& error) {
    const speed_t speed = speed_of(bits_per_second);
    // B0 serves as the mark for an unsupported rate. It must not reach the port, where it means
    // hang up.
    if (speed == B0) {
        error = "The bit rate " + std::to_string(bits_per_second) + " is not one a port can take.";
        return -1;
    }
    // O_NONBLOCK keeps open from waiting for a carrier signal, and the returned descriptor stays
    // non-blocking.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = errno_text(("Opening " + path).c_str());
        return -1;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        error = errno_text(("Reading the settings of " + path).c_str());
        close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, so a cable without them works; CREAD turns the
    // receiver on. cfmakeraw has already chosen 8 data bits.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = errno_text(("Configuring " + path).c_str());
        close(fd);
        return -1;
    }
    // Drops bytes that arrived or were queued before the new settings took hold, so the first read
    // does not start with stale data.
    tcflush(fd, TCIOFLUSH);
    return fd;
}

} // namespace px8sim
