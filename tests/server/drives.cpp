/*
 * Backs every slot with a temporary image, then derives each table entry's name, stream and write
 * protection from its slot, at construction and again on replacement.
 */
#include "drives.h"

#include <cstring>

Drives::Drives(std::array<Slot, NDISKS> slots, unsigned records) : slots_(slots) {
    for (int i = 0; i < NDISKS; ++i) {
        files_[std::size_t(i)] = std::make_unique<TempFile>(image_bytes(i, records));
        disks_[i] = {i < 2 ? FDD1 : FDD2, 0, nullptr, nullptr};
        open(i);
    }
}

Drives::~Drives() {
    for (DISK& d : disks_) {
        // Closes whichever stream the table holds by now, since a test may have swapped in its
        // own.
        if (d.dsk_fp) {
            std::fclose(d.dsk_fp);
        }
    }
}

void Drives::open(int i) {
    DISK& d = disks_[i];
    if (d.dsk_fp) {
        std::fclose(d.dsk_fp);
        d.dsk_fp = nullptr;
    }
    (void)disk_set_name(d, files_[std::size_t(i)]->path().c_str());
    switch (slots_[std::size_t(i)]) {
    case Slot::rw:
    case Slot::ro:
        d.dsk_roflg = slots_[std::size_t(i)] == Slot::ro;
        d.dsk_fp = std::fopen(d.dsk_name, d.dsk_roflg ? "rb" : "rb+");
        break;
    case Slot::absent:
        d.dsk_name = nullptr;
        break;
    case Slot::off:
        d.dsk_name = nullptr;
        // An absent slot keeps the unit set at construction; this one matches neither FDD1 nor
        // FDD2.
        d.dsk_unit = -1;
        break;
    }
}

void Drives::set_contents(int i, const Bytes& contents) {
    files_[std::size_t(i)] = std::make_unique<TempFile>(contents);
    open(i);
}
