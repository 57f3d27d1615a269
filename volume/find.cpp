// The files a name stands for: a plain name, in its own case or another, or
// a CP/M wildcard. See volume.h.
#include "volume.h"

#include <algorithm>

namespace vol {

namespace {

// The key of the entry at e: user number and name bytes without attribute bits.
Key key_of(const std::uint8_t* e) {
    Key key;
    key[0] = e[0];
    for (int b = 1; b < NAME_KEY; b++)
        key[static_cast<std::size_t>(b)] = e[b] & 0x7F;
    return key;
}

} // namespace

std::vector<Key> find(const Volume& v, const std::string& name, int user) {
    std::vector<Key> keys;
    if (!has_wildcards(name.c_str())) {
        Key key;
        make_key(key.data(), user, name.c_str());
        // The table is in key order: a file stored without attribute bits
        // and with its first extent is found by bisection; any other by
        // going through the table.
        std::uint8_t probe[KEY_SIZE];
        std::copy(key.begin(), key.end(), probe);
        probe[NAME_KEY] = 0;
        if (search(v.entries, v.count, probe) < v.count)
            return {key};
        for (int i = 0; i < v.count; i++)
            if (name_matches(v.entries[i], key.data()))
                return {key};
    }
    // A wildcard, or a plain name stored in another case: the pattern, made
    // upper case, against the stored names.
    std::uint8_t pat[NAME_KEY];
    make_pattern(pat, user, name.c_str());
    for (int i = 0; i < v.count; i++) {
        if (!pattern_matches(v.entries[i], pat))
            continue;
        const Key key = key_of(v.entries[i]);
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
        if (!has_wildcards(name.c_str()))
            break;
    }
    return keys;
}

} // namespace vol
