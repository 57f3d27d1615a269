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
//   ServerView        the drives and the counters of the whole server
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
};

struct ServerView {
    std::vector<DriveView> drives;     // D: to G:, in order
    std::uint64_t exchanges = 0;       // exchanges with the PX-8 since the start
    std::uint64_t commands = 0;        // commands run since the start
};

enum class DriveAction { mount, eject, protect };

struct DriveCommand {
    DriveAction action = DriveAction::eject;
    char letter = 'd';        // 'd' to 'g'
    std::string name;         // mount: the library name of the image or folder
    bool read_only = false;   // mount: write-protected
    bool force = false;       // eject: even right after the PX-8 wrote
    bool protect = false;     // protect: on (true) or off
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
