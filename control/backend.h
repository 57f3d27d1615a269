// What the control server asks of the drive server it controls.
//
// The control server runs on a thread of its own and never touches the drive
// server's state: everything it learns or changes goes through this
// interface. An implementation reads the status snapshot that the protocol
// loop publishes and posts commands into the loop's queue; the tests give a
// fake one. Every member may be called from the control server's thread
// while the drive server runs, so an implementation must be safe to call
// from another thread than the loop's.
//
// Index:
//   DriveView         one drive as the status shows it
//   LineView          the serial line as the status shows it
//   ServerView        the drives, the line and the counters of the whole server
//   DriveCommand            a change of one drive, for the loop to run
//   CommandResult           what came of it
//   Backend::status         the last status snapshot
//   Backend::library_root   the library folder
//   Backend::post           hand a drive command to the loop
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace control {

// Kinds of medium a drive can serve.
enum class MediumKind { empty, flat, d88, folder };

struct DriveView {
    char letter = 'd';                      // 'd' to 'g'
    MediumKind kind = MediumKind::empty;    // empty: no medium
    bool served = true;                     // false: the slot is switched off
    bool read_only = false;                 // write-protected
    std::string name;                       // the file or folder served; may hold any bytes
    std::string library_name;               // its name in the library; empty: not from the library
    bool busy = false;                      // the PX-8 wrote to it in the last two seconds
    bool unsaved = false;                   // a folder drive with changes not yet saved to its folder
    bool write_guard = false;               // its medium changed: writes are refused until the
                                            // PX-8 has read its whole directory (CTRL-C at the prompt)
    std::int64_t last_request_ms = 0;       // when the PX-8 last used it (ms since 1970); 0: never
    std::string last_request;               // that request in words, as "READ track 4 sector 12"
    std::uint64_t reads = 0;                // records read, written, and requests that failed
    std::uint64_t writes = 0;
    std::uint64_t errors = 0;
};

struct LineView {
    std::string device;                     // the port as named (COM2, /dev/ttyUSB0, ...)
    long speed = 0;                         // bits per second
    bool connected = true;                  // false: the device went away (--reconnect waits)
    std::int64_t last_request_ms = 0;       // when the PX-8 last sent a request; 0: never
    std::uint64_t problems_recovered = 0;   // line faults the link recovered from
    std::string last_problem;               // the last of them in words; empty: none
};

struct ServerView {
    std::vector<DriveView> drives;     // D: to G:, in order
    LineView line;
    std::uint64_t exchanges = 0;       // exchanges with the PX-8 since the start
    std::uint64_t commands = 0;        // commands run since the start
};

struct CommandResult;

// mount, eject, protect: as named. folder_change: run `work` on the drive
// server's thread while the folder drive on `letter` is saved to its folder
// and idle; afterwards the drive reads its folder again, and its write guard
// is set when `work` changed something (CommandResult::done).
enum class DriveAction { mount, eject, protect, folder_change };

struct DriveCommand {
    DriveAction action = DriveAction::eject;
    char letter = 'd';        // 'd' to 'g'
    std::string name;         // mount: the library name of the image or folder
    bool read_only = false;   // mount: write-protected
    bool force = false;       // eject, mount: even right after the PX-8 wrote
    bool protect = false;     // protect: on (true) or off
    // folder_change: what to do in the folder (any file operation on the
    // folder path given); its result is the command's result.
    std::function<CommandResult(const std::string& folder)> work;
};

struct CommandResult {
    bool done = false;        // false: refused, nothing changed
    int status = 200;         // when refused: the 4xx to answer with (409: now not possible)
    std::string error;        // when refused: one word, as "busy" or "held"
    std::string message;      // when refused: a sentence saying why
    ServerView view;          // the status the command left
};

class Backend {
  public:
    virtual ~Backend() = default;
    // The last status snapshot of the drive server.
    virtual ServerView status() const = 0;
    // The library folder (--library); empty when the server has none.
    virtual std::string library_root() const = 0;
    // Hands command to the drive server, which runs it between two exchanges
    // and then calls done once, on its own thread, with the result. done may
    // be called after the control server gave up waiting (it then does
    // nothing); a backend that drops a command never calls it.
    virtual void post(const DriveCommand& command, std::function<void(const CommandResult&)> done) = 0;
};

} // namespace control
