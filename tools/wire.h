// EPSP blocks as the PX-8 builds and checks them.
//
// How it works: every exchange on the line is made of four kinds of block.
// A selection block (4 bytes: '1', destination unit, source id, ENQ) picks a
// unit; a header block (7 bytes: SOH, format, destination, source, function,
// size, checksum) announces a data block of size + 1 data bytes (STX, the
// data, ETX, checksum); single control bytes (EOT, ACK, NAK) open, close and
// acknowledge. A checksum is the two's complement of the 8-bit sum of the
// bytes it covers, so covered bytes plus checksum add up to 0 modulo 256.
//
// This file is px8sim's own encoding, written from the PX-8's side of the
// line and kept apart from the server's sources on purpose, so that a test
// run of px8sim against dyrex checks one encoding against the other.
//
// Index:
//   wire_checksum      checksum of a run of bytes
//   wire_selection     build a selection block
//   wire_header        build a header block
//   wire_data          build a data block from its data bytes
//   wire_request       header and data block of one floppy request
//   wire_check_header  check a received header block; 1 good, -1 bad
//   wire_check_data    check a received data block; 1 good, -1 bad
//   wire_function_name / wire_result_name   names of codes for messages
//   wire_result_code   code of a result name ("ok", "select", ...), or -1
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace px8sim {

using Bytes = std::vector<std::uint8_t>;

// Control bytes.
constexpr std::uint8_t WIRE_SOH = 0x01;
constexpr std::uint8_t WIRE_STX = 0x02;
constexpr std::uint8_t WIRE_ETX = 0x03;
constexpr std::uint8_t WIRE_EOT = 0x04;
constexpr std::uint8_t WIRE_ENQ = 0x05;
constexpr std::uint8_t WIRE_ACK = 0x06;
constexpr std::uint8_t WIRE_NAK = 0x15;
constexpr std::uint8_t WIRE_SELECT = 0x31; // first byte of a selection block

// Unit ids: the two floppy units, and the PX-8 itself as the source.
constexpr std::uint8_t WIRE_FDD1 = 0x31;
constexpr std::uint8_t WIRE_FDD2 = 0x32;
constexpr std::uint8_t WIRE_PX8 = 0x23;

// Floppy functions.
constexpr std::uint8_t FN_RESET = 0x0D;
constexpr std::uint8_t FN_CHANGE = 0x0E;
constexpr std::uint8_t FN_READ = 0x77;
constexpr std::uint8_t FN_WRITE = 0x78;
constexpr std::uint8_t FN_WRITEHST = 0x79;
constexpr std::uint8_t FN_COPY = 0x7A;
constexpr std::uint8_t FN_FORMAT = 0x7C;

// Result codes.
constexpr std::uint8_t RC_OK = 0x00;
constexpr std::uint8_t RC_READ = 0xFA;
constexpr std::uint8_t RC_WRITE = 0xFB;
constexpr std::uint8_t RC_SELECT = 0xFC;
constexpr std::uint8_t RC_WRITEP = 0xFD;

// Geometry: 128-byte records, 64 per track, 40 tracks.
constexpr int RECORD_SIZE = 128;
constexpr int SECTORS_PER_TRACK = 64;
constexpr int TRACKS = 40;
constexpr int DISK_RECORDS = TRACKS * SECTORS_PER_TRACK;
constexpr long DISK_BYTES = static_cast<long>(DISK_RECORDS) * RECORD_SIZE;

using Record = std::array<std::uint8_t, RECORD_SIZE>;

// The checksum of length bytes: (256 - sum) mod 256; 0 for no bytes.
std::uint8_t wire_checksum(const std::uint8_t* data, std::size_t length);

Bytes wire_selection(std::uint8_t unit, std::uint8_t source);
Bytes wire_header(std::uint8_t format, std::uint8_t dest, std::uint8_t source,
                  std::uint8_t function, std::uint8_t size);
// A data block around 1 to 256 data bytes: STX, data, ETX, checksum.
Bytes wire_data(const Bytes& data);

// The two blocks of a floppy request addressed to unit with the given request
// bytes (drive code first). The header's size is request.size() - 1.
struct WireRequest {
    Bytes header;
    Bytes data;
};
WireRequest wire_request(std::uint8_t unit, std::uint8_t source, std::uint8_t function,
                         const Bytes& request);

// Checks a 7-byte header: starts with SOH and its checksum holds.
// Returns 1 when good, -1 when not, with the reason in why.
int wire_check_header(const Bytes& block, std::string& why);
// Checks a data block of size + 4 bytes for a header size: STX first, ETX at
// size + 2, checksum last. Returns 1 when good, -1 when not, with the reason.
int wire_check_data(const Bytes& block, int size, std::string& why);

const char* wire_function_name(int function);
const char* wire_result_name(int code);
// "ok", "read", "write", "select", "writep" (or ERR_OK ..., or a number) to a
// result code; -1 when the text names none.
int wire_result_code(const std::string& text);

} // namespace px8sim
