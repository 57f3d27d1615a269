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
//   Backend::status         the last status snapshot
//   Backend::library_root   the library folder
#pragma once

#include <cstdint>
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

class Backend {
  public:
    virtual ~Backend() = default;
    // The last status snapshot of the drive server.
    virtual ServerView status() const = 0;
    // The library folder (--library); empty when the server has none.
    virtual std::string library_root() const = 0;
};

} // namespace control
