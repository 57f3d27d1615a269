// The folder drive's tests: a fresh host folder per test, the drive opened
// on it in process, and a PX-8 that changes the volume as CP/M would. The
// PX-8's changes are made by dyrexkit's own code on a copy of the volume
// (write, erase), or by editing directory entries (rename); the records that
// differ are then written through fold_put in the order a test asks for.
//
// Index:
//   Folder::put / bytes / names  host files of the folder
//   Folder::open / close         the drive, its messages in out
//   Folder::volume               the 2,560 records as the PX-8 reads them
//   Folder::cpm_files            the volume's files read by dyrexkit, by name
//   Px8::write / erase / rename  the new volume after one CP/M operation
//   Px8::changes                 the records that differ, data before directory
//   padded                       bytes filled up to a whole record
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "folder.h"

using Bytes = std::vector<std::uint8_t>;

constexpr int RECORDS = 2560;
constexpr int DIR_FIRST = 256; // the directory's first record, from 0
constexpr int DIR_END = 272;

// One record write of the PX-8: record index (from 0) and its bytes.
struct RecordWrite {
    int record;
    Bytes data;
};

class Folder : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    void put(const std::string& name, const Bytes& data) const;
    Bytes bytes(const std::string& name) const;
    bool exists(const std::string& name) const;
    // The names in the folder (hidden ones too, not those of subfolders),
    // or in one of its subfolders.
    std::vector<std::string> names(const std::string& sub = "") const;

    // Opens the drive (as drive d:), keeping its messages in out.
    FoldVol* open(bool writable = true, bool verbose = false);
    int close();
    // Writes the records, each through fold_put; the messages go to out.
    void send(const std::vector<RecordWrite>& writes);

    Bytes volume() const;
    // Every file of the volume, read out by dyrexkit: CP/M name to bytes.
    std::map<std::string, Bytes> cpm_files() const;

    std::string dir;
    FoldVol* fp = nullptr; // the open volume
    std::string out;
};

// The PX-8's view of a volume, changed as CP/M changes it.
struct Px8 {
    Bytes disk;
    // The volume after copying data in as the CP/M file name (user area 0,
    // or user) the way dyrexkit -w lays it out.
    Bytes write(const std::string& name, const Bytes& data, int user = 0) const;
    Bytes erase(const std::string& name) const;
    Bytes rename(const std::string& from, const std::string& to) const;
    // The records in which after differs from disk: data and system records
    // first, then directory records, each group in ascending order.
    std::vector<RecordWrite> changes(const Bytes& after) const;
};

Bytes padded(Bytes data, std::uint8_t fill = 0);
Bytes pattern(std::size_t size, unsigned seed);
