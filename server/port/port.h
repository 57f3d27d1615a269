// Serial line and console access of the drive server.
//
// The server reaches the PX-8 through exactly one serial port, and only the
// routines declared here touch it. A port name is turned into an open handle,
// the port's settings are saved in a PORT snapshot, the port is set up for
// EPSP (38400 or 4800 bits per second, 8N1, raw, no flow control, DTR and RTS
// off), bytes move in both directions, and at the end the snapshot is applied
// again and the port is closed.
//
// The console keyboard and the stop flag live here too: both are platform
// services that the protocol loop polls once per pass.
//
// Nothing in this header belongs to one platform. Each platform supplies one
// source behind it, and the build links the one it needs:
//   posix.cpp     termios, for Linux and macOS
//   win32.cpp     the Windows communications API
//   scripted.cpp  a scripted line for the unit tests (queued input, recorded
//                 output, virtual time)
//
// Results: every operation returns its result and the caller reports. 1 is
// success; -1 is a failure, and port_failure() then describes it (the system
// call, the system's code and reason, where in the realisation it failed).
// The layer itself never prints and never ends the program. A failure of a
// system call ends the server's run unless the caller waits for a device
// that went away (--reconnect): the caller prints the failure line, puts the
// port's saved settings back, restores the console and ends with status 8.
//
// The loop's wait can be woken from another thread or a signal handler
// (sys_wake): a command was posted for it. Only the idle wait between two
// exchanges is cut short by it (sys_wake_idle), never a wait inside one.
//
// Index:
//   os2open      check a port name (COM1..COM4) and open its device exclusively
//   os2getparm   save the port's settings into a PORT
//   os2init      set the port up for EPSP at a given speed, empty both directions
//   os2setparm   apply a saved PORT (the platform's settings and the DTR/RTS masks)
//   os2flush     discard what is waiting in both directions
//   os2close     close the port
//   port_failure what the last failing operation met
//   port_device  the device the open port is
//   port_low_latency  whether the driver delivers bytes without delay
//   sys_read     read what has arrived, waiting at most half a second
//   sys_read_within  the same with a wait of the caller's choosing
//   sys_write    write bytes; the count taken
//   sys_sleep    pause the caller
//   sys_clock_ms milliseconds on a clock that only goes forward
//   sys_console_open / sys_console_restore   console in key mode and back
//   sys_kbhit    1 when a key is waiting
//   sys_getch    read one waiting key without echo
//   sys_output_is_terminal  1 when standard output is a terminal
//   sys_stop_requested  1 once a stop signal arrived
//   sys_wake     wake the loop's idle wait, from any thread or a signal handler
//   sys_wake_idle  whether a wake cuts the waits short (the loop's idle wait)
//   sys_woken    whether a wake came since the last look; clears it
#pragma once

#include <cstddef>
#include <cstdint>

// Handle of the one open port, in the platform's own form (a file descriptor
// on POSIX, a HANDLE on Windows) held as an integer; -1 while closed.
using PortHandle = std::intptr_t;
extern PortHandle dev_hnd;

// Modem-control masks to apply: a bit set in fbModemOn switches that signal
// on, a bit clear in fbModemOff switches it off; bit 0 is DTR, bit 1 is RTS.
struct ModemStatus {
    std::uint8_t fbModemOn;
    std::uint8_t fbModemOff;
};
typedef ModemStatus MODEMSTATUS;

// Room for a realisation's own snapshot of a port's settings.
inline constexpr std::size_t PORT_SAVED_BYTES = 512;

// One snapshot of a port's settings. The caller owns it; what `saved` holds
// is private to the realisation that filled it (each checks at compile time
// that its record fits). os2getparm fills `saved`; os2setparm applies `saved`
// and `modemstatus`, which the caller sets before.
struct Port {
    alignas(std::max_align_t) unsigned char saved[PORT_SAVED_BYTES];
    MODEMSTATUS modemstatus;
};
typedef Port PORT;

// What the last failing operation met. `call` names the system call
// ("open", "tcsetattr", "ReadFile", ...) or is null when the failure is not
// a system call's (a name that is not a port name); `code` is the system's
// error number (errno, GetLastError()); `reason` its text (strerror,
// FormatMessage); `file` and `line` the realisation's source and line, as
// the failure line names them. `device` is the device the name reached,
// empty before one is known. `trouble` sorts the failure into the few kinds
// a user can mend (the caller names the usual fix); PORT_TROUBLE_OTHER when
// it is none of them.
enum PortTrouble {
    PORT_TROUBLE_OTHER = 0,
    PORT_NO_DEVICE,  // no such device: nothing plugged in, or a wrong name
    PORT_BUSY,       // another program has the device
    PORT_DENIED,     // the user may not open the device
    PORT_NOT_SERIAL, // the device is not a serial port
    PORT_GONE,       // the device went away while in use (an adapter unplugged)
};

struct PortFailure {
    const char* call;
    unsigned code;
    const char* file;
    unsigned line;
    char reason[160];
    char device[265]; // a device path of 260 characters after a "\\.\"
    PortTrouble trouble;
    char group[64]; // the group that may use the device, where the system has one
};

// The record of the last failure; its contents are kept until the next one.
const PortFailure* port_failure();

// Port names follow the one rule of portname.h: a device path, or COM1 to
// COM4 (DYREX_COMn names the device of COMn); on Windows any COM number.
// Returns 1 and stores the handle through pdev_hnd, or -1: with port_failure()->call null
// when the name is not a port name (nothing is opened then, *pdev_hnd is
// untouched), else the system call that failed.
[[nodiscard]] int os2open(const char* name, PortHandle* pdev_hnd);
[[nodiscard]] int os2getparm(PortHandle fd, PORT* p);
// bits_per_second: 38400, or 4800 under -s.
[[nodiscard]] int os2init(PortHandle fd, std::uint32_t bits_per_second);
[[nodiscard]] int os2setparm(PortHandle fd, const PORT* p);
[[nodiscard]] int os2flush(PortHandle fd);
[[nodiscard]] int os2close(PortHandle fd);

// The device the last os2open reached (a path such as /dev/ttyUSB0), empty
// before one.
const char* port_device();

// 1 when os2init put the driver into its low-latency mode, where a USB
// adapter sends each byte on at once instead of holding it for its latency
// timer; 0 when the device has no such mode or refused it (a pseudo-terminal
// has none), with the reason in *why.
int port_low_latency(const char** why);

// Reads up to length bytes into data. Waits at most half a second for the
// first byte; once bytes arrive, lets a block that is still arriving complete.
// Returns the count stored, 0 to length; 0 when nothing arrived; -1 when a
// system call failed. Returns at once (possibly with 0) while a key is waiting
// or the stop flag is set.
[[nodiscard]] std::int32_t sys_read(PortHandle fd, void* data, std::int32_t length);

// As sys_read, but waits at most msec for the first byte when none has
// arrived yet (the link layer's gap within a block, and its drain).
[[nodiscard]] std::int32_t sys_read_within(PortHandle fd, void* data, std::int32_t length,
                                           std::uint32_t msec);

// Writes length bytes; returns the count the line took, or -1 when a system
// call failed.
[[nodiscard]] std::int32_t sys_write(PortHandle fd, const void* data, std::int32_t length);

// Pauses for msec milliseconds (returns at once while a key is waiting or the
// stop flag is set); returns 0.
int sys_sleep(std::uint32_t msec);

// Milliseconds since some fixed moment, never going back.
std::uint64_t sys_clock_ms();

// Puts a terminal console into key mode (no line editing, no echo) and
// installs what turns the platform's stop signals (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT on POSIX; Ctrl-C, Ctrl-Break and closing the console on Windows)
// into the stop flag; on POSIX SIGPIPE is ignored, so a failed console write
// can end the loop. sys_console_restore undoes the console change; it is safe
// to call twice.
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

// 1 once a stop signal arrived; the protocol loop then ends as after a key.
int sys_stop_requested();

// Wakes the protocol loop from another thread or a signal handler (a command
// was posted for it). The wake is kept until sys_woken takes it, and it cuts
// short only the waits made while sys_wake_idle is on, as a key does: the
// loop turns it on for its idle wait between two exchanges only, so no
// exchange is ever cut short. A wake that comes while it is off ends the
// next idle wait at once.
void sys_wake();

// Turns the cutting short by a wake on (1) or off (0); off at start. Called
// by the loop's thread only.
void sys_wake_idle(int on);

// 1 when a wake came since the last call, else 0; it is taken (cleared).
int sys_woken();
