// textconv.h - text files between the host and CP/M, whole files in memory.
//
// A host text file ends its lines with LF; a CP/M text file with CR LF, and
// it ends at its first Ctrl-Z (0x1A), since CP/M keeps a file's length only
// in 128-byte records. On the way to CP/M, LF becomes CR LF (a CR LF stays
// as it is), a Ctrl-Z in the host text ends it, and the text gets a Ctrl-Z
// after it with the rest of its last record filled with Ctrl-Z (an empty
// text stays empty). On the way back, the text ends at the first Ctrl-Z and
// CR LF becomes LF; a CR alone stays. These are dyrexkit -t's rules.
//
// The line ends may also be left as they are (LineEnds::keep) for a host
// file whose lines already end in CR LF: then only the Ctrl-Z end is added
// and taken away.
//
// Index:
//   text_to_cpm    host text to CP/M text, up to a whole record
//   text_from_cpm  CP/M text to host text
//   text_length    the bytes of a CP/M text before its first Ctrl-Z
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::uint8_t TEXT_EOF = 0x1A; // Ctrl-Z, the end of a CP/M text

enum class LineEnds {
    convert, // LF on the host, CR LF in CP/M
    keep,    // the same bytes on both sides
};

// The CP/M form of the host text data[0, size).
std::vector<std::uint8_t> text_to_cpm(const std::uint8_t* data, std::size_t size, LineEnds ends);

// The host form of the CP/M text data[0, size).
std::vector<std::uint8_t> text_from_cpm(const std::uint8_t* data, std::size_t size, LineEnds ends);

// The count of bytes before the first Ctrl-Z of data, or size when it holds none.
std::size_t text_length(const std::uint8_t* data, std::size_t size);
