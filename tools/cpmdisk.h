// The CP/M volume of a drive as px8sim reaches it through the line: its
// layout, and its records and directory read and written one request at a
// time, each checked as every request is (run_job).
//
// The layout: tracks 0 to 3 are the system area; from record 257 (track 4,
// sector 1) on come 144 blocks of 16 records (2,048 bytes), block b at
// records 257 + 16 b to 272 + 16 b. Block 0 is the directory: 64 entries of
// 32 bytes, each a user number (0xE5: free), a name of 8 + 3 bytes (bit 7
// of the type bytes carries attributes), an extent number, two reserved
// bytes, a record count and 16 block numbers (0 ends the list). An entry
// holds its record count plus 128 when its extent number is odd.
//
// Index:
//   cpm_drive         a drive word to a request's unit and drive code; 1 or -1
//   cpm_read_record   one READ; 1 with the record, -1 after a message
//   cpm_write_record  one WRITE with a write type; 1 or -1
//   cpm_read_dir      the 16 records of the directory; 1 or -1
//   cpm_write_dir     the directory records whose bytes differ from before; 1 or -1
//   cpm_writehst      one WRITEHST of the drive's unit; 1 or -1
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "run.h"

namespace px8sim {

constexpr int CPM_DIR_RECORD = 257; // the directory's first record
constexpr int CPM_BLOCK_RECORDS = 16;
constexpr int CPM_BLOCKS = 144;
constexpr int CPM_ENTRIES = 64;
constexpr int CPM_ENTRY = 32;

// CP/M's write types, which the PX-8 sends with every WRITE.
constexpr std::uint8_t WT_DATA = 0;      // a record of a block already in use
constexpr std::uint8_t WT_DIRECTORY = 1; // a directory record: written at once
constexpr std::uint8_t WT_NEW_BLOCK = 2; // the first record of a block just allocated

using CpmDir = std::array<std::uint8_t, CPM_BLOCK_RECORDS * RECORD_SIZE>;

[[nodiscard]] int cpm_drive(const std::string& word, Request& drive);
[[nodiscard]] int cpm_read_record(Session& session, const Request& drive, int record, Record& data);
[[nodiscard]] int cpm_write_record(Session& session, const Request& drive, int record,
                                   const std::uint8_t* data, std::uint8_t wtype);
[[nodiscard]] int cpm_read_dir(Session& session, const Request& drive, CpmDir& dir);
[[nodiscard]] int cpm_write_dir(Session& session, const Request& drive, const CpmDir& before,
                                const CpmDir& after);
[[nodiscard]] int cpm_writehst(Session& session, const Request& drive);

} // namespace px8sim
