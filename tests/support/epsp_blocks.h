// EPSP blocks as the PX-8 sends them and as a server must answer, built by
// the tests themselves: the checksum and the layouts here are written apart
// from the server's code, so a fault there cannot hide in both.
//
//   selection  '1' (0x31), destination, source, ENQ
//   header     SOH, format, destination, source, function, size, checksum
//   data       STX, the data bytes, ETX, checksum
// The checksum is the two's complement of the 8-bit sum of the bytes before
// it (a header's first six, a data block's STX to ETX).
//
// Index:
//   block_checksum   the checksum of the first n bytes
//   selection_block  a selection block
//   header_block     a header block, its checksum spoiled on request
//   data_block       a data block around some data, likewise
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dyrex_test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint8_t block_checksum(const Bytes& b, std::size_t n) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n && i < b.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + b[i]);
    return static_cast<std::uint8_t>(-sum);
}

inline Bytes selection_block(std::uint8_t destination, std::uint8_t source) {
    return {0x31, destination, source, 0x05};
}

// `damage` is added to the checksum.
inline Bytes header_block(std::uint8_t format, std::uint8_t destination, std::uint8_t source,
                          std::uint8_t function, std::uint8_t size, int damage = 0) {
    Bytes h{0x01, format, destination, source, function, size, 0};
    h[6] = static_cast<std::uint8_t>(block_checksum(h, 6) + damage);
    return h;
}

// `damage` is added to the checksum. (Built at its full size: g++ 12 at -O3
// warns falsely about inserting into a small vector.)
inline Bytes data_block(const Bytes& data, int damage = 0) {
    Bytes d(data.size() + 3);
    d[0] = 0x02;
    std::copy(data.begin(), data.end(), d.begin() + 1);
    d[data.size() + 1] = 0x03;
    d[data.size() + 2] = static_cast<std::uint8_t>(block_checksum(d, data.size() + 2) + damage);
    return d;
}

} // namespace dyrex_test
