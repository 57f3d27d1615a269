// host.h - the files of a served folder, as the folder drive reads and
// replaces them.
//
// The drive serves a folder's regular files whose names do not begin with a
// full stop; hidden files, subfolders and everything else stay out of the
// volume, and the drive's own files are hidden: a file being written goes
// to ".NAME.dyrex-tmp" first and replaces NAME by a rename once it is whole
// and committed to the disk, and an erased file moves into ".dyrex-erased/",
// never deleted. So the folder holds every file whole, old or new, whenever
// the server stops, and a temporary file left by a killed server is removed
// at the next start.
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
//   host_hash     the fingerprint of a file's content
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
};

inline constexpr const char* ERASED_FOLDER = ".dyrex-erased";

[[nodiscard]] int host_list(const std::string& folder, std::vector<Seen>& files, std::string& why);
[[nodiscard]] int host_read(const std::string& folder, const std::string& name,
                            std::vector<std::uint8_t>& data, std::string& why);
// 1 with *seen filled in; 0 when no regular file has that name.
[[nodiscard]] int host_stat(const std::string& folder, const std::string& name, Seen* seen);
[[nodiscard]] int host_write(const std::string& folder, const std::string& name,
                             const std::uint8_t* data, std::size_t size, std::string& why);
// Moves name into .dyrex-erased/ as `as` (or as.2, as.3 ... when an earlier
// erased file has that name); *moved_to gets the name it took there.
[[nodiscard]] int host_erase(const std::string& folder, const std::string& name,
                             const std::string& as, std::string* moved_to, std::string& why);
[[nodiscard]] int host_rename(const std::string& folder, const std::string& from,
                              const std::string& to, std::string& why);
// NAME.px8, or NAME.2.px8, NAME.3.px8 ...: the first that is neither a file
// of the folder nor in taken.
std::string host_free(const std::string& folder, const std::string& name,
                      const std::vector<std::string>& taken);
void host_clean(const std::string& folder);
std::uint64_t host_hash(const std::uint8_t* data, std::size_t size);
