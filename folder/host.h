// host.h - the files of a served folder, as the folder drive reads and
// replaces them.
//
// The drive serves a folder's regular files whose names do not begin with a
// full stop, and links to such files inside the folder; hidden files,
// subfolders, links that lead out of the folder (said) and everything else
// stay out of the volume, and the drive's own files are hidden: a file being written goes
// to ".NAME.dyrex-tmp" first and replaces NAME by a rename once it is whole
// and committed to the disk, and an erased file moves into ".dyrex-erased/",
// never deleted. So the folder holds every file whole, old or new, whenever
// the server stops, and a temporary file left by a killed server is removed
// at the next start.
//
// Links are never followed when the drive writes, moves or erases: a
// temporary file is made anew (create_new), never opened through a link
// planted under its name, a rename replaces a link of the target name
// rather than the file it leads to, and .dyrex-erased/ must be a folder of
// its own inside the served one. A file whose owner took away the right to
// write it (its write permission, or Windows' read-only attribute) is
// marked read-only. Names the drive makes are cut to the host's limit of
// 255 bytes.
//
// Results: 1 for success; -1 with a phrase in why (such as "No space left
// on device"). Names are file names inside the folder, never paths.
//
// Index:
//   host_list     the served files of a folder, sorted by name, with size and time
//   host_read     the whole content of a file
//   host_stat     size and time of one file
//   host_write    replace or create a file from memory, atomically
//   host_erase    move a file into .dyrex-erased/
//   host_rename   rename a file
//   host_free     a name for a kept copy that no file has yet
//   host_clean    remove temporary files a killed server left
//   host_make_folder  a folder, made with those above it where missing
//   host_hash     the fingerprint of a file's content
//   host_fit      a name cut so that a tail still fits the host's limit
//   host_shown    a host name as messages show it, control bytes as '?'
//   host_state    the folder for recovery copies, or "" when there is none
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A file of the folder as the drive last saw or wrote it.
struct Seen {
    std::string name;
    std::uintmax_t size;
    std::filesystem::file_time_type time;
    bool readonly = false; // its owner took away the right to write it
};

// A file of the folder that is not served, and why (completes "it is ...").
struct LeftOut {
    std::string name;
    std::string why;
};

// The longest file name, in bytes, that the drive makes.
inline constexpr std::size_t HOST_NAME_LIMIT = 255;

inline constexpr const char* ERASED_FOLDER = ".dyrex-erased";

// left, when given, gets the names of the folder that are not served and
// not hidden: subfolders and the like with an empty why, and links that
// lead out of the folder with the reason.
[[nodiscard]] int host_list(const std::string& folder, std::vector<Seen>& files, std::string& why,
                            std::vector<LeftOut>* left = nullptr);
// Reads at most limit bytes: a file that holds more is refused unread, as is
// a link that leads out of the folder.
[[nodiscard]] int host_read(const std::string& folder, const std::string& name,
                            std::vector<std::uint8_t>& data, std::uintmax_t limit,
                            std::string& why);
// 1 with *seen filled in; 0 when no regular file has that name.
[[nodiscard]] int host_stat(const std::string& folder, const std::string& name, Seen* seen);
[[nodiscard]] int host_write(const std::string& folder, const std::string& name,
                             const std::uint8_t* data, std::size_t size, std::string& why);
// Moves name into .dyrex-erased/ as `as` (or as.2, as.3 ... when an earlier
// erased file has that name; `as` is cut where the number would not fit);
// *moved_to gets the name it took there.
[[nodiscard]] int host_erase(const std::string& folder, const std::string& name,
                             const std::string& as, std::string* moved_to, std::string& why);
[[nodiscard]] int host_rename(const std::string& folder, const std::string& from,
                              const std::string& to, std::string& why);
// NAME.px8, or NAME.2.px8, NAME.3.px8 ...: the first that is neither a file
// of the folder nor in taken.
std::string host_free(const std::string& folder, const std::string& name,
                      const std::vector<std::string>& taken);
void host_clean(const std::string& folder);
// Makes a folder with the folders above it, as far as they are missing.
[[nodiscard]] int host_make_folder(const std::string& folder, std::string& why);
std::uint64_t host_hash(const std::uint8_t* data, std::size_t size);
// name, cut at a character's start so that tail more bytes fit HOST_NAME_LIMIT.
std::string host_fit(const std::string& name, std::size_t tail);
std::string host_shown(const std::string& name);
// $STATE_DIRECTORY (the service's), else $XDG_STATE_HOME/dyrex, else
// $HOME/.local/state/dyrex; on Windows %LOCALAPPDATA%\dyrex.
std::string host_state();
