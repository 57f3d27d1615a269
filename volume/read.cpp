// Reading a CP/M file into memory. See volume.h.
//
// The file's entries are read in extent order and each entry's blocks in the
// order the entry lists them, which is the order of the data (CP/M takes the
// free block nearest the one before, so lists such as 5, 3, 4 are common).
#include "volume.h"

#include <algorithm>

namespace vol {

namespace {

// Bytes of the block at list position j (of k) that the read takes for the
// entry at index: a whole block, except for the entry's last block, which
// holds its remaining records. A damaged record count is clamped to the block.
long bytes_of_block(const Volume& v, int index, int j, int k) {
    if (j < k - 1)
        return BLK_SIZE;
    long bytes =
        (static_cast<long>(reccount(v, index)) - static_cast<long>(BLK_RECS) * j) * REC_SIZE;
    if (bytes < 0)
        return 0;
    return bytes > BLK_SIZE ? BLK_SIZE : bytes;
}

// Positions of the entries that match key, in extent order (entries of one
// extent number keep their table order).
struct Positions {
    std::array<int, NEXTENTS> at;
    int count = 0;
};
Positions entries_of(const Volume& v, const Key& key) {
    Positions pos;
    for (int i = 0; i < v.count; i++)
        if (name_matches(v.entries[i], key.data()))
            pos.at[static_cast<std::size_t>(pos.count++)] = i;
    std::stable_sort(pos.at.begin(), pos.at.begin() + pos.count,
                     [&v](int a, int b) { return v.entries[a][12] < v.entries[b][12]; });
    return pos;
}

} // namespace

bool VectorSink::put(const std::uint8_t* bytes, std::size_t size, Outcome& /*out*/) {
    data.insert(data.end(), bytes, bytes + size);
    return true;
}

Outcome read_file(Volume& v, const Key& key, const std::string& shown, Sink& sink, bool text) {
    Outcome out;
    out.say(Severity::info, "Reading the CP/M file %s from filesystem %s.", shown.c_str(),
            v.name.c_str());
    const Positions pos = entries_of(v, key);
    if (pos.count == 0) {
        out.fail("Cannot find CP/M file %s.", shown.c_str());
        return out;
    }
    TextSink as_text(sink);
    Sink& to = text ? static_cast<Sink&>(as_text) : sink;
    if (!to.begin(out)) {
        out.ok = false;
        return out;
    }
    std::array<std::uint8_t, BLK_SIZE> rdbuff;
    for (int p = 0; p < pos.count && !to.done(); p++) {
        const int i = pos.at[static_cast<std::size_t>(p)];
        const block_t* listed = v.order[i];
        int k = 0;
        while (k < EXT_BLOCKS && listed[k] != 0)
            k++;
        for (int j = 0; j < k && !to.done(); j++) {
            if (!blk_read(v, rdbuff.data(), listed[j], out))
                return out;
            const auto bytes = static_cast<std::size_t>(bytes_of_block(v, i, j, k));
            if (!to.put(rdbuff.data(), bytes, out)) {
                out.ok = false;
                return out;
            }
        }
    }
    if (!to.end(out))
        out.ok = false;
    return out;
}

Outcome read_file(Volume& v, const Key& key, const std::string& shown,
                  std::vector<std::uint8_t>& data, bool text) {
    data.clear();
    VectorSink sink(data);
    Outcome out = read_file(v, key, shown, sink, text);
    if (!out.ok)
        data.clear();
    return out;
}

} // namespace vol
