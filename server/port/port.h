// Serial line and console access of the drive server.
//
// The server reaches the PX-8 through exactly one serial port, and only the
// routines declared here touch it. A port name is turned into an open handle,
// the port's settings are saved in a PORT snapshot, the port is set up for
// EPSP (38400 or, with -s, 4800 bits per second, 8N1, raw, no flow control,
// DTR and RTS off), bytes move in both directions, and at the end the snapshot
// is applied again and the port is closed.
//
// The console keyboard and the stop flag live here too: both are platform
// services that the protocol loop polls once per pass.
//
// Each platform supplies one source behind this header; the build picks it:
//   posix.cpp     termios, for Linux and macOS
//   scripted.cpp  a scripted line for the unit tests (queued input, recorded
//                 output, virtual time)
//
// Results: 1 for success, -1 for a failure that the caller reports. A failing
// system call inside an operation prints one line naming the call, its errno,
// the source file and the line, and ends the program with exit status 8; so
// most operations either return 1 or do not return at all.
//
// Index:
//   os2open      check a port name (COM1..COM4) and open its device exclusively
//   os2getparm   save the port's settings into a PORT
//   os2init      set the port up for EPSP and empty both directions
//   os2setparm   apply a saved PORT (termios record and DTR/RTS masks)
//   os2flush     discard what is waiting in both directions
//   os2close     close the port
//   sys_read     read what has arrived, waiting at most half a second
//   sys_read_within  the same with a wait of the caller's choosing
//   sys_write    write bytes; the count taken
//   sys_sleep    pause the caller
//   sys_clock_ms milliseconds on a clock that only goes forward
//   sys_console_open / sys_console_restore   console in key mode and back
//   sys_kbhit    1 when a key is waiting
//   sys_getch    read one waiting key without echo
//   sys_output_is_terminal  1 when standard output is a terminal
//   sys_stop_requested  1 once SIGINT, SIGTERM, SIGHUP or SIGQUIT arrived
#pragma once

#include <cstdint>
#include <termios.h>

// Handle of the one open port (a file descriptor on POSIX); -1 while closed.
extern int dev_hnd;

// Speed flag of the command line (-s): 4800 instead of 38400 bits per second.
extern int opt_s;

// Modem-control masks to apply: a bit set in fbModemOn switches that signal
// on, a bit clear in fbModemOff switches it off; bit 0 is DTR, bit 1 is RTS.
struct ModemStatus {
    std::uint8_t fbModemOn;
    std::uint8_t fbModemOff;
};
typedef ModemStatus MODEMSTATUS;

// One snapshot of a port's settings. The caller owns it. os2getparm fills
// every field except modemstatus; os2setparm applies tio and modemstatus.
struct Port {
    struct termios tio;      // the whole termios record
    int modembits;           // modem-control lines as last read (TIOCM_*); saved, never applied
    MODEMSTATUS modemstatus; // masks applied by os2setparm
};
typedef Port PORT;

// Port names: only the first four characters count, in any case, and they
// must spell COM1 to COM4. COMn reaches the device named by the environment
// variable DYREX_COMn, else /dev/ttyS(n-1). Returns -1 after "Cannot identify
// name %s." when the name is not a port name; nothing is opened then.
[[nodiscard]] int os2open(const char* name, int* pdev_hnd);
int os2getparm(int fd, PORT* p);
[[nodiscard]] int os2init(int fd);
int os2setparm(int fd, const PORT* p);
int os2flush(int fd);
int os2close(int fd);

// Reads up to length bytes into data. Waits at most half a second for the
// first byte; once bytes arrive, lets a block that is still arriving complete.
// Returns the count stored, 0 to length; 0 when nothing arrived. Returns at
// once (possibly with 0) while a key is waiting or the stop flag is set.
std::int32_t sys_read(int fd, void* data, std::int32_t length);

// As sys_read, but waits at most msec for the first byte when none has
// arrived yet (the link layer's gap within a block, and its drain).
std::int32_t sys_read_within(int fd, void* data, std::int32_t length, std::uint32_t msec);

// Writes length bytes; returns the count the line took.
std::int32_t sys_write(int fd, const void* data, std::int32_t length);

// Pauses for msec milliseconds (returns at once while a key is waiting or the
// stop flag is set); returns 0.
int sys_sleep(std::uint32_t msec);

// Milliseconds since some fixed moment, never going back.
std::uint64_t sys_clock_ms();

// Puts a terminal on standard input into non-canonical, no-echo mode and
// installs the SIGINT, SIGTERM, SIGHUP and SIGQUIT handlers that set the stop
// flag; SIGPIPE is ignored, so a failed console write can end the loop.
// sys_console_restore undoes the terminal change; it is safe to call twice.
void sys_console_open();
void sys_console_restore();

// 1 when a key is waiting on the console (a pipe's byte counts as a key; end
// of file never does), else 0.
int sys_kbhit();
// Reads one waiting key without echo; -1 when none can be read.
int sys_getch();

// 1 when standard output is a terminal (the console spinner turns only
// there), 0 when it is a file, a pipe or the journal.
int sys_output_is_terminal();

// 1 once SIGINT, SIGTERM, SIGHUP or SIGQUIT arrived; the protocol loop then
// ends as after a key.
int sys_stop_requested();
