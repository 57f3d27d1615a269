// Opening an image and loading its directory into the table. See volume.h.
#include "volume.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "image.h"
#include "platform/lock.h"

namespace vol {

namespace {

// Is slot's entry taken into the table at the volume's debug level?
bool taken_in(const Volume& v, const std::uint8_t* slot) {
    if (slot[0] != FREE_MARK || v.debug >= 9)
        return true;
    return v.debug >= 6 && isvalch(slot[1], 1);
}

// Clears the free flag of every block that a block list names, up to its
// first 0. Numbers past the volume's last block have no flag to clear.
void claim_blocks(MAPS& m, const block_t* list) {
    for (int k = 0; k < EXT_BLOCKS && list[k] != 0; k++)
        if (list[k] < NBLOCKS)
            m.freeblk[list[k]] = 0;
}

// Puts the entry of slot into the table at its place in key order.
void insert_entry(Volume& v, const std::uint8_t* slot) {
    const int n = v.count;
    std::uint8_t* head = v.entries[n];
    block_t* list = v.blocks[n];
    block_t* listed = v.order[n];
    std::memcpy(head, slot, HEAD_SIZE);
    int m = n;
    while (m > 0 && std::memcmp(v.entries[m - 1], head, KEY_SIZE) > 0) {
        v.entries[m] = v.entries[m - 1];
        v.blocks[m] = v.blocks[m - 1];
        v.order[m] = v.order[m - 1];
        m--;
    }
    v.entries[m] = head;
    v.blocks[m] = list;
    v.order[m] = listed;
    std::memset(list, 0, NBLOCKS);
    std::memcpy(list, slot + HEAD_SIZE, EXT_BLOCKS);
    std::memcpy(listed, slot + HEAD_SIZE, EXT_BLOCKS);
    v.count = n + 1;
}

// Reads the 64 slots into the table. 1; 0 when the first slot cannot be
// sought (nothing loaded); -1 when the directory is cut short.
int load_slots(Volume& v, Outcome& out) {
    std::array<std::uint8_t, EXT_SIZE> slot{};
    for (int j = 0; j < NEXTENTS; j++) {
        const int rc =
            img_get(v.fp, v.d88.get(), SYS_BYTES + EXT_SIZE * j, slot.data(), slot.size(), nullptr);
        if (rc == IMG_NOSEEK && j == 0)
            return 0;
        if (rc == IMG_MISSING)
            out.say(Severity::error, "The directory's sectors are missing from the D88 image.");
        if (rc != 1)
            return -1;
        if (!taken_in(v, slot.data())) {
            v.maps.freeext[j] = 1;
            continue;
        }
        v.maps.freeext[j] = 0;
        if (search(v.entries, v.count, slot.data()) < v.count) {
            v.maps.duplext[j] = 1;
            std::memcpy(v.repeated.data() + EXT_BLOCKS * j, slot.data() + HEAD_SIZE, EXT_BLOCKS);
            continue;
        }
        insert_entry(v, slot.data());
    }
    return 1;
}

// The free-block map: every block but the directory, less those with a
// record missing from a D88 image (a write never chooses them, so it either
// fits the file or refuses at once) and those that some entry names.
void build_block_map(Volume& v, bool complete) {
    for (int b = 0; b < NBLOCKS; b++)
        v.maps.freeblk[b] = 1;
    v.maps.freeblk[0] = 0;
    if (const D88MAP* map = v.d88.get()) {
        for (int b = 1; b < NBLOCKS; b++)
            for (int r = 0; r < BLK_RECS; r++)
                if (map->dm_where[SYS_BYTES / REC_SIZE + b * BLK_RECS + r] == 0)
                    v.maps.freeblk[b] = 0;
    }
    if (!complete)
        return;
    for (int i = 0; i < v.count; i++) {
        claim_blocks(v.maps, v.blocks[i]);
        int k = 0;
        while (k < EXT_BLOCKS && v.blocks[i][k] != 0)
            k++;
        sort(v.blocks[i], k);
    }
    for (int j = 0; j < NEXTENTS; j++)
        if (v.maps.duplext[j])
            claim_blocks(v.maps, v.repeated.data() + EXT_BLOCKS * j);
}

} // namespace

Outcome init(Volume& v) {
    Outcome out;
    v.d88.reset();
    v.count = 0;
    v.maps = MAPS{};
    v.dfnbuff.fill(0);
    v.disk_name.clear();
    v.write_protected = false;
    char why[160];
    auto map = std::make_unique<D88MAP>();
    v.format = img_scan(v.fp, map.get(), why, sizeof why);
    if (v.format == -1) {
        out.say(Severity::error, "The disk file is %s.", why);
        out.refused = true;
        out.fail("Cannot initialise data tables.");
        return out;
    }
    if (v.format == IMG_D88) {
        v.disk_name = map->dm_name;
        v.write_protected = map->dm_protected != 0;
        v.d88 = std::move(map);
    }
    const int loaded = load_slots(v, out);
    if (loaded == 0) {
        v.count = 0;
        v.maps = MAPS{};
    } else {
        build_block_map(v, loaded == 1);
    }
    if (loaded != 1) {
        out.refused = true;
        out.fail("Cannot initialise data tables.");
    }
    return out;
}

Outcome size_check(const Volume& v) {
    Outcome out;
    char note[400];
    if (img_short_note(v.fp, v.d88.get(), v.name.c_str(), note, sizeof note) == 1)
        out.say(Severity::warning, "%s", note);
    return out;
}

Outcome attach(Volume& v, const std::string& name, Access access) {
    Outcome out;
    out.refused = true;
    if (v.fp != nullptr)
        (void)close(v);
    v.name = name;
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) {
        out.fail("Cannot find disk file %s.", name.c_str());
        return out;
    }
    const bool write = access == Access::write;
    v.fp = std::fopen(name.c_str(), write ? "rb+" : "rb");
    if (v.fp == nullptr) {
        out.fail("Cannot open disk file %s: %s.", name.c_str(), std::strerror(errno));
        return out;
    }
    switch (img_lock(v.fp, write ? 1 : 0)) {
    case 1:
        break;
    case 0:
        std::fclose(v.fp);
        v.fp = nullptr;
        out.fail("Disk file %s is in use: a drive server is serving it; stop it first.",
                 name.c_str());
        return out;
    default:
        out.say(Severity::warning,
                "Disk file %s cannot be locked (%s); make sure no drive server serves it.",
                name.c_str(), std::strerror(errno));
        break;
    }
    v.writable = write;
    out.refused = false;
    return out;
}

Outcome open(Volume& v, const std::string& name, Access access) {
    Outcome out = attach(v, name, access);
    if (!out.ok)
        return out;
    out.take(init(v));
    if (!out.ok)
        (void)close(v);
    return out;
}

} // namespace vol
