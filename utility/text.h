// Text mode (-t): line ends and the end of a text file between the host and
// CP/M.
//
// A host text file ends its lines with LF; a CP/M text file with CR LF, and
// it ends at its first Ctrl-Z (0x1A), since CP/M keeps a file's length only
// in 128-byte records. On the way in, LF becomes CR LF (a CR LF stays as it
// is), a Ctrl-Z in the host file ends the text, and the text gets a Ctrl-Z
// after it with the rest of its last record filled with Ctrl-Z (an empty
// text stays empty). On the way
// out, the text ends at the first Ctrl-Z and CR LF becomes LF; a CR alone
// stays. Both directions work chunk by chunk with the state in a record.
//
// Index:
//   txt_in      host text from a stream to CP/M text, one chunk at a time
//   txt_out     CP/M text to host text, one chunk at a time
//   txt_out_end what txt_out still holds when the data end
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr std::uint8_t CPM_EOF = 0x1A; // Ctrl-Z, the end of a CP/M text

// State of the way in; zero-initialise it before the first chunk.
struct TextIn {
    std::uint8_t raw[1024]; // host bytes read and not yet converted
    std::size_t len, pos;
    bool after_cr;            // the last host byte taken was a CR
    bool pending_lf;          // the LF of a CR LF made from a lone LF is still due
    bool ended;               // the host text has ended (end of file or a Ctrl-Z)
    bool marked;              // the Ctrl-Z after the text has been given out
    unsigned long long total; // bytes given out so far
};

// Fills out with up to room bytes of CP/M text made from the stream in.
// Returns the count; 0 when the text and its padding are all given out.
// *error is set when reading the stream failed.
std::size_t txt_in(TextIn& st, FILE* in, std::uint8_t* out, std::size_t room, bool* error);

// State of the way out; zero-initialise it before the first chunk.
struct TextOut {
    bool held_cr; // a CR waits for the byte after it
    bool ended;   // a Ctrl-Z has been met: the rest is not text
};

// Converts n bytes of CP/M text at in to host text at out (room for n + 1
// bytes). Returns the count written.
std::size_t txt_out(TextOut& st, const std::uint8_t* in, std::size_t n, std::uint8_t* out);

// The CR still held when the data end (0 or 1 byte, at out).
std::size_t txt_out_end(TextOut& st, std::uint8_t* out);
