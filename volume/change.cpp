// Directory changes of one file: erase, rename, set attributes. They work on
// the directory slots, not on the loaded-entry table, and load the directory
// again afterwards. See volume.h.
#include "volume.h"

#include <functional>

namespace vol {

namespace {

// Loads the directory again after a change; its messages join out.
void reload(Volume& v, Outcome& out) {
    Outcome load = init(v);
    load.refused = false;
    out.take(std::move(load));
}

// Applies change to every slot of the file of key, all in one write of the
// slots from the first to the last one changed; undone when it fails.
// false after the message; "Cannot find" when no slot has the key.
bool rewrite_slots(Volume& v, const Key& key, const char* shown,
                   const std::function<void(std::uint8_t*)>& change, Outcome& out) {
    std::array<std::uint8_t, NEXTENTS * EXT_SIZE> before;
    for (int e = 0; e < NEXTENTS; e++)
        if (!ext_read(v, before.data() + EXT_SIZE * e, e, out))
            return false;
    int first = NEXTENTS;
    int last = -1;
    std::array<std::uint8_t, NEXTENTS * EXT_SIZE> after = before;
    for (int e = 0; e < NEXTENTS; e++) {
        std::uint8_t* slot = after.data() + EXT_SIZE * e;
        if (!name_matches(slot, key.data()))
            continue;
        change(slot);
        first = std::min(first, e);
        last = e;
    }
    if (last < 0)
        return out.fail("Cannot find CP/M file %s.", shown);
    const int span = last - first + 1;
    if (!ext_write_run(v, after.data() + EXT_SIZE * first, first, span, out)) {
        Outcome undo;
        (void)ext_write_run(v, before.data() + EXT_SIZE * first, first, span, undo);
        return false;
    }
    return true;
}

} // namespace

Outcome erase(Volume& v, const Key& key, const std::string& shown) {
    Outcome out;
    out.say(Severity::info, "Deleting the CP/M file %s from filesystem %s.", shown.c_str(),
            v.name.c_str());
    bool erased = false;
    for (int e = 0; e < NEXTENTS && out.ok; e++) {
        std::uint8_t slot[EXT_SIZE];
        if (!ext_read(v, slot, e, out))
            break;
        if (!name_matches(slot, key.data()))
            continue;
        slot[0] = FREE_MARK;
        if (!ext_write(v, slot, e, out))
            break;
        erased = true;
    }
    if (out.ok && !erased)
        out.fail("Cannot find CP/M file %s.", shown.c_str());
    if (out.ok)
        out.say(Severity::info, "CP/M file %s deleted from user area %d.", shown.c_str(), key[0]);
    reload(v, out);
    return out;
}

Outcome rename(Volume& v, const Key& key, const std::string& to) {
    Outcome out;
    char from[NAME_BUF];
    fcbtostr(from, key.data());
    Key target;
    target[0] = key[0];
    if (!cpm_name_of(target.data() + 1, to.c_str())) {
        out.fail("Cannot make a CP/M file name from %s.", to.c_str());
        return out;
    }
    char name[NAME_BUF];
    fcbtostr(name, target.data());
    out.say(Severity::info, "Renaming the CP/M file %s to %s in filesystem %s.", from, name,
            v.name.c_str());
    for (int i = 0; i < v.count; i++)
        if (target != key && name_matches(v.entries[i], target.data())) {
            out.fail("Found existing file %s.", name);
            return out;
        }
    const auto change = [&target](std::uint8_t* slot) {
        for (int b = 1; b < NAME_KEY; b++) // the attribute bits stay
            slot[b] = static_cast<std::uint8_t>((slot[b] & 0x80) | target[static_cast<std::size_t>(b)]);
    };
    if (rewrite_slots(v, key, from, change, out))
        out.say(Severity::info, "Renamed CP/M file %s to %s.", from, name);
    reload(v, out);
    return out;
}

Outcome set_attributes(Volume& v, const Key& key, const Attributes& attributes) {
    Outcome out;
    char name[NAME_BUF];
    fcbtostr(name, key.data());
    const auto change = [&attributes](std::uint8_t* slot) {
        const bool bits[3] = {attributes.read_only, attributes.system, attributes.archive};
        for (int i = 0; i < 3; i++)
            slot[9 + i] = static_cast<std::uint8_t>((slot[9 + i] & 0x7F) | (bits[i] ? 0x80 : 0));
    };
    if (rewrite_slots(v, key, name, change, out))
        out.say(Severity::info, "Set the attributes of CP/M file %s to %c%c%c.", name,
                attributes.read_only ? 'R' : '-', attributes.system ? 'S' : '-',
                attributes.archive ? 'A' : '-');
    reload(v, out);
    return out;
}

} // namespace vol
