// What dyrexctl prints: the records of the API's answers (reply.h) as
// tables and sentences, every text from the server escaped first.
//
// Escaping (shown): the C0 control characters and DEL become \xNN, a
// backslash \\, a byte that is not part of a UTF-8 character \xNN, and
// the C1 control characters and the characters that reverse the direction
// of text (U+202A to U+202E, U+2066 to U+2069) \uNNNN; everything else
// passes as it is. So a name cannot move the cursor, clear the screen or
// pose as another name on the terminal, and two names that differ still
// print differently.
//
// Index:
//   shown           a text from outside, escaped for the terminal
//   clock_text      a time of the server (ms since 1970) as the table shows it
//   print_status    the drives, the line and the counters
//   print_library   the library's entries
//   print_files     the CP/M directory of an image or folder
//   print_check     the problems a check found, and its summary
//   print_events    one message of the event stream, a line per event
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "reply.h"

namespace ctl {

[[nodiscard]] std::string shown(std::string_view text);

// "-" for 0 (never); HH:MM:SS in local time when it is today's, else
// YYYY-MM-DD HH:MM:SS.
[[nodiscard]] std::string clock_text(std::int64_t ms, std::int64_t now_ms);

void print_status(const StatusRecord& status, std::int64_t now_ms, std::FILE* out);
void print_library(const std::vector<LibraryRow>& rows, std::FILE* out);
void print_files(const FilesRecord& files, std::FILE* out);
void print_check(const CheckRecord& check, std::FILE* out);
void print_events(const EventBatch& batch, std::FILE* out);

} // namespace ctl
