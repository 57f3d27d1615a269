// A drive table over four temporary full-disk images, each slot in use,
// absent, write-protected or switched off as a test asks.
#pragma once

#include <array>
#include <memory>

#include "server_fixture.h"

enum class Slot { rw, ro, absent, off };

class Drives {
  public:
    // Image i holds image_bytes(i, records).
    explicit Drives(std::array<Slot, NDISKS> slots, unsigned records = DISK_RECORDS);
    ~Drives();
    Drives(const Drives&) = delete;
    Drives& operator=(const Drives&) = delete;

    DISK* table() { return disks_; }
    TempFile& file(int i) { return *files_[std::size_t(i)]; }
    // Replaces image i by `contents` (and reopens it).
    void set_contents(int i, const Bytes& contents);

  private:
    void open(int i);
    std::array<Slot, NDISKS> slots_;
    std::array<std::unique_ptr<TempFile>, NDISKS> files_;
    DISK disks_[NDISKS];
};
