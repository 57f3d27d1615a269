// The record of mounts: which entry of the library each drive serves, kept
// in the library as dyrex-mounts.json so that the drives come back at the
// next start.
//
//   {"mounts": [{"drive": "d", "name": "games.img", "read_only": false}, ...]}
//
// One object per drive that serves an entry of the library, in drive
// order; a drive that is empty or serves a file from elsewhere has none.
// The record is written whole (a temporary file committed to the disk, then
// renamed over the old one), so it is the old record or the new one
// whenever the power goes. Reading it checks everything: a record that is
// not JSON, names a drive twice or one that is not d to g, or a name that is
// not a library name (a path, "..", a hidden file) is damaged as a whole.
//
// Index:
//   Mount, Mounts     one drive's entry, and the four drives'
//   mounts_path       where the record lives in a library
//   mounts_of         the record of a status snapshot
//   read_mounts       the record from its file
//   write_mounts      the record into its file
#pragma once

#include <array>
#include <string>

#include "commands.h"

namespace box {

inline constexpr const char* MOUNTS_FILE = "dyrex-mounts.json";

struct Mount {
    std::string name;       // the library name; empty: the drive has none
    bool read_only = false; // write-protected
};
using Mounts = std::array<Mount, NDISKS>;

std::string mounts_path(const std::string& library);

// The drives that serve an entry of the library, as the snapshot shows them.
Mounts mounts_of(const SessionStatus& status);

enum class MountsRead { none, read, damaged };

// none: there is no record (*out empty); read: *out filled in; damaged: the
// reason in *why (*out empty).
MountsRead read_mounts(const std::string& path, Mounts* out, std::string* why);

// false with the system's reason in *why when the record cannot be written
// (the old one, if any, is then left as it was).
[[nodiscard]] bool write_mounts(const std::string& path, const Mounts& mounts, std::string* why);

} // namespace box
