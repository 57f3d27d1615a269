// Repeated console and log lines, folded into one line and a count.
//
// A line problem that keeps coming back (a byte lost on the line, a PX-8
// that keeps sending junk, a server left idle under -v) would otherwise print
// the same line hundreds of times. While folding is on (the protocol loop's
// run), every -v message and trace line passes through here: a line equal to
// the one before on the same output is not written but counted, and when a
// different line comes, or folding ends, one line "(the last line repeated
// N times)" says how many were left out (a single repeat is written again
// instead). Standard output and standard error count as one output, the
// console, so the lines stay in the order a reader of both sees them; the
// log file has its own.
//
// Output that does not pass through here must come after repeat_break, so
// that a count still open is written first and not taken for a repetition
// later.
//
// What folding needs to remember (the last line of each output, its count,
// whether folding is on) is one record, Repeats, that main keeps for the run;
// start-up names it in the trace settings (globals.h), where every line of
// the console and the log passes. Without one, lines are written as they
// come and nothing is folded.
//
// Index:
//   Repeats        the last lines, their counts, and whether folding is on
//   repeat_begin   start folding
//   repeat_end     write the count still open, stop folding
//   repeat_break   write the count still open, forget the last lines
//   repeat_line    write one line (with its newline), or count it
//   repeat_printf  the same for a formatted line
#pragma once

#include <array>
#include <cstdarg>
#include <cstdio>

// The last line of one output and how often it came again since.
struct Repeat {
    std::FILE* out = nullptr;     // the stream it went to
    std::array<char, 336> last{}; // the line; empty when none is kept
    long again = 0;               // repetitions not written
};

// The folding of the console (standard output and standard error) and of
// the log file.
struct Repeats {
    Repeat console;
    Repeat log;
    bool folding = false; // on while the protocol loop runs
};

void repeat_begin();
void repeat_end();
void repeat_break();
// Writes `text` to `out` (stdout, stderr or the log file) and flushes the
// log file, or counts it when folding is on and it repeats the last line.
void repeat_line(std::FILE* out, const char* text);
// repeat_printf with its arguments in a va_list.
void repeat_vprintf(std::FILE* out, const char* format, va_list args)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 0)))
#endif
    ;
void repeat_printf(std::FILE* out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
