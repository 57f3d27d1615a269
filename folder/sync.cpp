// Bringing the folder in line with the directory of a folder drive (see
// folder.h for the rules, fold.h for the records).
//
// Each synchronisation reads the directory afresh, decides the fate of every
// file in it and of every file the folder took before that is gone from it,
// and then applies them: erases first (they free names), renames, writes,
// and at the end of the run what still waits. A file's record in the table
// changes only once the folder took the change, so a change the folder
// refused is tried again at the next synchronisation; the PX-8's data of a
// file the folder refused are kept meanwhile as a recovery copy in the state
// folder (host_state), and the end of the run names every change the folder
// did not take. A vanished file counts as renamed only while the blocks of
// the new entries still hold its data as the volume last had it: a file
// whose erase the folder refused, then saved over, is a new file. A file
// whose owner made it read-only is never replaced, moved or renamed.
#include "fold.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

enum class Fate {
    same,       // nothing to do
    write,      // save its data in the folder
    rename,     // the entries of a file that went, under a new name
    wait_whole, // its entries do not form a whole file
    wait_data,  // records it counts in a new block are not written yet
    wait_more,  // its last entry is full while written blocks belong to no entry
    busy,       // part way through an erase or rename
};

struct Plan {
    Fate fate = Fate::same;
    int old = -1;           // its own record in the table, or -1 for a new file
    int from = -1;          // rename: the record of the file it was
    bool recreated = false; // the old copy goes to .dyrex-erased first
};

bool same_ext(const CpmExt& a, const CpmExt& b) {
    return a.extent == b.extent && a.reccnt == b.reccnt && a.blocks == b.blocks;
}

bool same_entries(const CpmFile& a, const CpmFile& b) {
    if (a.count != b.count)
        return false;
    for (int j = 0; j < a.count; ++j)
        if (!same_ext(a.ext[std::size_t(j)], b.ext[std::size_t(j)]))
            return false;
    return true;
}

int records_of(const CpmExt& x) {
    return std::min(256, x.reccnt + ((x.extent & 1) != 0 ? 128 : 0));
}

int listed(const CpmExt& x) {
    int k = 0;
    while (k < EXT_BLOCKS && x.blocks[std::size_t(k)] != 0)
        ++k;
    return k;
}

bool holds_block(const CpmFile& f, block_t b) {
    for (int j = 0; j < f.count; ++j)
        for (int p = 0; p < listed(f.ext[std::size_t(j)]); ++p)
            if (f.ext[std::size_t(j)].blocks[std::size_t(p)] == b)
                return true;
    return false;
}

int blocks_of(const CpmFile& f) {
    int n = 0;
    for (int j = 0; j < f.count; ++j)
        n += listed(f.ext[std::size_t(j)]);
    return n;
}

// Extents 0, 1, 2 ... two to an entry, every entry but the last full, and
// every block inside the data area.
bool whole(const CpmFile& f) {
    for (int j = 0; j < f.count; ++j) {
        const CpmExt& x = f.ext[std::size_t(j)];
        if (x.extent >> 1 != j)
            return false;
        if (j < f.count - 1 && records_of(x) != 256)
            return false;
        for (int p = 0; p < listed(x); ++p)
            if (x.blocks[std::size_t(p)] >= NBLOCKS)
                return false;
    }
    return true;
}

// Has the PX-8 written into a block of f since f was saved? A block number
// past the volume (a damaged entry) has no record to write.
bool is_dirty(const FoldVol& v, const CpmFile& f) {
    for (int j = 0; j < f.count; ++j)
        for (int p = 0; p < listed(f.ext[std::size_t(j)]); ++p) {
            const block_t b = f.ext[std::size_t(j)].blocks[std::size_t(p)];
            if (b < NBLOCKS && v.fv_dirty[b])
                return true;
        }
    return false;
}

// Every record f counts in a block that old (may be null) did not hold has
// been written by the PX-8.
bool data_written(const FoldVol& v, const CpmFile& f, const CpmFile* old) {
    for (int j = 0; j < f.count; ++j) {
        const CpmExt& x = f.ext[std::size_t(j)];
        const int records = records_of(x);
        for (int p = 0; p < listed(x); ++p) {
            const block_t b = x.blocks[std::size_t(p)];
            if (old != nullptr && holds_block(*old, b))
                continue;
            const int need = std::clamp(records - BLK_RECS * p, 0, BLK_RECS);
            const int first = int(SYS_BYTES / REC_SIZE) + BLK_RECS * b;
            for (int k = 0; k < need; ++k)
                if (!v.fv_wrote[std::size_t(first + k)])
                    return false;
        }
    }
    return true;
}

// Every entry of f that lists blocks is an entry some file of the table has,
// unchanged, and one of them does: f is made of what the folder already
// holds, as while the PX-8 erases or renames a file entry by entry.
bool made_of_old(const FoldVol& v, const CpmFile& f) {
    if (blocks_of(f) == 0)
        return false;
    for (int j = 0; j < f.count; ++j) {
        const CpmExt& x = f.ext[std::size_t(j)];
        if (listed(x) == 0)
            continue;
        bool found = false;
        for (int i = 0; i < v.fv_nfiles && !found; ++i) {
            const CpmFile& o = v.fv_files[std::size_t(i)].cpm;
            for (int k = 0; k < o.count && !found; ++k)
                found = same_ext(x, o.ext[std::size_t(k)]);
        }
        if (!found)
            return false;
    }
    return true;
}

// Shares f an entry that lists blocks with g?
bool shares_entry(const CpmFile& f, const CpmFile& g) {
    for (int j = 0; j < f.count; ++j)
        for (int k = 0; k < g.count; ++k)
            if (listed(f.ext[std::size_t(j)]) > 0 &&
                same_ext(f.ext[std::size_t(j)], g.ext[std::size_t(k)]))
                return true;
    return false;
}

// Does f list a block that g lists too?
bool shares_block(const CpmFile& f, const CpmFile& g) {
    for (int j = 0; j < f.count; ++j)
        for (int p = 0; p < listed(f.ext[std::size_t(j)]); ++p)
            if (holds_block(g, f.ext[std::size_t(j)].blocks[std::size_t(p)]))
                return true;
    return false;
}

// The state of one synchronisation.
struct Sync {
    FoldVol* v = nullptr;
    std::array<CpmFile, NEXTENTS> cur; // the directory's files
    int ncur = 0;
    std::array<Plan, NEXTENTS> plan;
    std::array<bool, FOLD_FILES> erase; // per table record: gone, to be erased
    std::array<bool, NBLOCKS> listed_now;
    int waiting = 0; // files waiting for their data
    int status = 1;
    std::vector<std::string> unsaved; // the changes the folder refused, as the end names them
};

int find_key(const FoldVol& v, const std::array<std::uint8_t, NAME_KEY>& key) {
    for (int i = 0; i < v.fv_nfiles; ++i)
        if (v.fv_files[std::size_t(i)].cpm.key == key)
            return i;
    return -1;
}

// Decides the fate of every file of the directory, and which files of the
// table are gone and to be erased.
void classify(Sync& s) {
    FoldVol& v = *s.v;
    s.ncur = cpm_files(v.fv_disk.data() + SYS_BYTES, s.cur);
    s.listed_now.fill(false);
    for (int f = 0; f < s.ncur; ++f)
        for (int j = 0; j < s.cur[std::size_t(f)].count; ++j) {
            const CpmExt& x = s.cur[std::size_t(f)].ext[std::size_t(j)];
            for (int p = 0; p < listed(x); ++p)
                if (x.blocks[std::size_t(p)] < NBLOCKS)
                    s.listed_now[x.blocks[std::size_t(p)]] = true;
        }
    bool loose_data = false; // written blocks that no entry lists
    for (int b = 1; b < NBLOCKS; ++b)
        loose_data = loose_data || (v.fv_dirty[std::size_t(b)] && !s.listed_now[std::size_t(b)]);

    std::array<bool, FOLD_FILES> vanished{};
    for (int i = 0; i < v.fv_nfiles; ++i) {
        bool there = false;
        for (int f = 0; f < s.ncur && !there; ++f)
            there = s.cur[std::size_t(f)].key == v.fv_files[std::size_t(i)].cpm.key;
        vanished[std::size_t(i)] = !there;
    }
    std::array<bool, FOLD_FILES> claimed{};
    s.waiting = 0;
    for (int f = 0; f < s.ncur; ++f) {
        const CpmFile& c = s.cur[std::size_t(f)];
        Plan& p = s.plan[std::size_t(f)];
        p = Plan{};
        p.old = find_key(v, c.key);
        const CpmFile* old = p.old >= 0 ? &v.fv_files[std::size_t(p.old)].cpm : nullptr;
        const bool dirty = is_dirty(v, c);
        if (old != nullptr && same_entries(c, *old) && !dirty)
            continue;
        if (!whole(c)) {
            p.fate = Fate::wait_whole;
            continue;
        }
        for (int i = 0; i < v.fv_nfiles && p.from < 0 && !dirty; ++i)
            if (vanished[std::size_t(i)] && !claimed[std::size_t(i)] &&
                same_entries(c, v.fv_files[std::size_t(i)].cpm))
                p.from = i;
        if (p.from >= 0) {
            claimed[std::size_t(p.from)] = true;
            p.fate = Fate::rename;
            p.recreated = old != nullptr;
            continue;
        }
        const bool changed = old == nullptr || !same_entries(c, *old);
        if (changed && !dirty && made_of_old(v, c))
            p.fate = Fate::busy;
        else if (!data_written(v, c, old))
            p.fate = Fate::wait_data;
        else if (changed && loose_data && records_of(c.ext[std::size_t(c.count - 1)]) == 256)
            p.fate = Fate::wait_more;
        else
            p.fate = Fate::write;
        p.recreated = p.fate == Fate::write && old != nullptr && blocks_of(*old) > 0 &&
                      !shares_block(c, *old);
        s.waiting += p.fate == Fate::wait_data ? 1 : 0;
    }
    // A file that went is erased, unless its entries went to a file the
    // PX-8 is still erasing, renaming or writing.
    for (int i = 0; i < v.fv_nfiles; ++i) {
        bool erase = vanished[std::size_t(i)] && !claimed[std::size_t(i)];
        for (int f = 0; f < s.ncur && erase; ++f) {
            const Fate fate = s.plan[std::size_t(f)].fate;
            if (fate != Fate::same && fate != Fate::write &&
                shares_entry(s.cur[std::size_t(f)], v.fv_files[std::size_t(i)].cpm))
                erase = false;
        }
        s.erase[std::size_t(i)] = erase;
    }
}

std::vector<std::string> taken_names(const FoldVol& v, int except) {
    std::vector<std::string> names;
    for (int i = 0; i < v.fv_nfiles; ++i)
        if (i != except)
            names.push_back(v.fv_files[std::size_t(i)].host);
    return names;
}

void seen_forget(FoldVol& v, const std::string& name) {
    v.fv_seen.erase(std::remove_if(v.fv_seen.begin(), v.fv_seen.end(),
                                   [&](const Seen& s) { return s.name == name; }),
                    v.fv_seen.end());
}

void seen_note(FoldVol& v, const std::string& name) {
    seen_forget(v, name);
    Seen now;
    if (host_stat(v.fv_path, name, &now) == 1) {
        v.fv_seen.push_back(now);
        std::sort(v.fv_seen.begin(), v.fv_seen.end(),
                  [](const Seen& a, const Seen& b) { return a.name < b.name; });
    }
}

// Says that the folder refused to `what` the file name, and notes the
// change (as `change`) for the end of the run.
void failed(Sync& s, const char* what, const std::string& name, const std::string& why,
            const std::string& change) {
    say(*s.v, "cannot %s %s in the folder %s (%s).", what, host_shown(name).c_str(),
        s.v->fv_path.c_str(), why.c_str());
    s.status = -1;
    s.unsaved.push_back(change);
}

// Is the host file of table record i read-only, as its owner marked it when
// it was read or since?
bool read_only(const FoldVol& v, int i) {
    const FoldFile& f = v.fv_files[std::size_t(i)];
    Seen now;
    return f.readonly || (host_stat(v.fv_path, f.host, &now) == 1 && now.readonly);
}

// Did the host change the file of table record i since the drive last read
// or wrote it? A file the host removed counts as unchanged: nothing of it
// can be lost.
bool host_changed(const FoldVol& v, int i) {
    const FoldFile& f = v.fv_files[std::size_t(i)];
    Seen now;
    if (host_stat(v.fv_path, f.host, &now) != 1)
        return false;
    if (now.size != f.size)
        return true;
    std::vector<std::uint8_t> data;
    std::string why;
    if (host_read(v.fv_path, f.host, data, f.size, why) != 1)
        return true;
    return host_hash(data.data(), data.size()) != f.hash;
}

// Moves the folder file name into .dyrex-erased/ as `as`, if it is there.
// False when it could not be moved.
bool move_aside(Sync& s, const std::string& name, const std::string& as,
                const std::string& change) {
    FoldVol& v = *s.v;
    Seen now;
    if (host_stat(v.fv_path, name, &now) != 1)
        return true; // the host removed it already
    std::string kept, why;
    if (host_erase(v.fv_path, name, as, &kept, why) != 1) {
        failed(s, "move", name, why, change);
        return false;
    }
    if (kept.compare(0, as.size(), as) != 0)
        say(v, "%s is too long a name for %s/ with a number; it is kept there as %s.",
            host_shown(as).c_str(), ERASED_FOLDER, host_shown(kept).c_str());
    else if (v.fv_verbose)
        say(v, "moved %s to %s/%s.", host_shown(name).c_str(), ERASED_FOLDER,
            host_shown(kept).c_str());
    seen_forget(v, name);
    return true;
}

// Moves the host file of table record i into .dyrex-erased/ and remembers
// its name for a file of that CP/M name to come. A file the host changed
// meanwhile stays where it is, said. False when it could not be moved.
bool erase_host(Sync& s, int i) {
    FoldVol& v = *s.v;
    const FoldFile& r = v.fv_files[std::size_t(i)];
    const std::string shown = cpm_shown(r.cpm.key.data());
    if (read_only(v, i))
        say(v, "the PX-8 erased %s, but %s is read-only in the folder; the folder keeps it.",
            shown.c_str(), host_shown(r.host).c_str());
    else if (host_changed(v, i))
        say(v,
            "the PX-8 erased %s, but %s changed in the folder while it was served; the "
            "folder keeps it.",
            shown.c_str(), host_shown(r.host).c_str());
    else if (!move_aside(s, r.host, r.host, "the erase of " + shown))
        return false;
    seen_forget(v, r.host);
    auto& gone = v.fv_gone;
    gone.erase(std::remove_if(gone.begin(), gone.end(),
                              [&](const auto& g) { return g.first == r.cpm.key; }),
               gone.end());
    if (gone.size() >= std::size_t(NEXTENTS))
        gone.erase(gone.begin());
    gone.emplace_back(r.cpm.key, r.host);
    return true;
}

// Removes table record i; later records move down, and the plans with them.
void drop_record(Sync& s, int i) {
    FoldVol& v = *s.v;
    for (int k = i; k + 1 < v.fv_nfiles; ++k) {
        v.fv_files[std::size_t(k)] = v.fv_files[std::size_t(k + 1)];
        s.erase[std::size_t(k)] = s.erase[std::size_t(k + 1)];
    }
    --v.fv_nfiles;
    for (int f = 0; f < s.ncur; ++f) {
        Plan& p = s.plan[std::size_t(f)];
        for (int* r : {&p.old, &p.from})
            if (*r > i)
                --*r;
            else if (*r == i)
                *r = -1;
    }
}

bool same_but_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The file of the table or the name in the folder that is name but for the
// case of its letters (a file system may not tell them apart, and the volume
// never could), or "" when there is none.
std::string name_in_use(const FoldVol& v, const std::string& name) {
    for (const std::string& taken : taken_names(v, -1))
        if (same_but_case(taken, name))
            return taken;
    // Names the drive does not serve count too: a rename over a link or a
    // subfolder would lose it, or fail.
    std::vector<Seen> files;
    std::vector<LeftOut> others;
    std::string why;
    if (host_list(v.fv_path, files, why, &others) == 1) {
        for (const Seen& f : files)
            if (same_but_case(f.name, name))
                return f.name;
        for (const LeftOut& o : others)
            if (same_but_case(o.name, name))
                return o.name;
    }
    return "";
}

// The folder name for the new file c: the name a file of that CP/M name had
// before the PX-8 erased it in this run, else its own name; a free name
// beside when the host has a file of that name, said.
std::string new_name(Sync& s, const CpmFile& c) {
    FoldVol& v = *s.v;
    std::string base = host_name(c.key.data());
    for (const auto& [key, host] : v.fv_gone)
        if (key == c.key)
            base = host;
    const std::string clash = name_in_use(v, base);
    if (clash.empty())
        return base;
    const std::string beside = host_free(v.fv_path, base, taken_names(v, -1));
    say(v, "the folder already holds a file %s; the PX-8's %s is kept as %s.",
        host_shown(clash).c_str(), cpm_shown(c.key.data()).c_str(), host_shown(beside).c_str());
    return beside;
}

// The folder name for file c of table record i: its own, unless the host
// changed that file meanwhile; then a free name beside, said.
std::string own_name(Sync& s, const CpmFile& c, int i) {
    FoldVol& v = *s.v;
    const std::string& own = v.fv_files[std::size_t(i)].host;
    const bool locked = read_only(v, i);
    if (!locked && !host_changed(v, i))
        return own;
    const std::string beside = host_free(v.fv_path, own, taken_names(v, i));
    if (locked)
        say(v, "%s is read-only in the folder; the PX-8's %s is kept as %s.",
            host_shown(own).c_str(), cpm_shown(c.key.data()).c_str(), host_shown(beside).c_str());
    else
        say(v, "%s changed in the folder while it was served; the PX-8's %s is kept as %s.",
            host_shown(own).c_str(), cpm_shown(c.key.data()).c_str(), host_shown(beside).c_str());
    return beside;
}

// The blocks of c are saved: none of them waits any longer.
void clear_dirty(FoldVol& v, const CpmFile& c) {
    for (int j = 0; j < c.count; ++j)
        for (int p = 0; p < listed(c.ext[std::size_t(j)]); ++p) {
            const block_t b = c.ext[std::size_t(j)].blocks[std::size_t(p)];
            if (b < NBLOCKS)
                v.fv_dirty[b] = 0;
        }
}

// Keeps the PX-8's data of c, which the folder refused, as a recovery copy
// in the state folder (one file for each CP/M file in a run, replaced as the
// PX-8 changes it), said once for each new content. The change as the end
// of the run names it: the file and where its data are.
std::string keep_copy(Sync& s, const CpmFile& c, const std::vector<std::uint8_t>& data) {
    FoldVol& v = *s.v;
    const std::string shown = cpm_shown(c.key.data());
    const std::uint64_t hash = host_hash(data.data(), data.size());
    auto kept = std::find_if(v.fv_recovered.begin(), v.fv_recovered.end(),
                             [&](const Recovered& r) { return r.key == c.key; });
    if (kept != v.fv_recovered.end() && kept->hash == hash)
        return shown + ", kept as " + kept->path;
    const std::string state = host_state();
    if (state.empty()) {
        say(v, "keeps the PX-8's %s only in its volume: there is no state folder for a "
               "recovery copy (set STATE_DIRECTORY).", shown.c_str());
        return shown + ", in no file";
    }
    const std::string folder = state + "/recovered";
    std::string name = kept != v.fv_recovered.end() ? kept->name : "";
    std::string why;
    if (host_make_folder(folder, why) == 1) {
        if (name.empty())
            name = host_free(folder, host_name(c.key.data()), {});
        if (host_write(folder, name, data.data(), data.size(), why) == 1) {
            if (kept == v.fv_recovered.end())
                kept = v.fv_recovered.insert(v.fv_recovered.end(), Recovered{c.key, name, "", 0});
            kept->hash = hash;
            kept->path = folder + "/" + host_shown(name);
            say(v, "keeps the PX-8's %s as %s until the folder takes it.", shown.c_str(),
                kept->path.c_str());
            return shown + ", kept as " + kept->path;
        }
    }
    say(v, "cannot keep a recovery copy of the PX-8's %s in %s (%s); it is only in the drive's "
           "volume.", shown.c_str(), folder.c_str(), why.c_str());
    return shown + ", in no file";
}

// Writes the data of current file f into the folder as `name` and records
// it (in table record *rec, or a new one). False when the folder refused.
bool save(Sync& s, int f, const std::string& name, int* rec) {
    FoldVol& v = *s.v;
    const CpmFile& c = s.cur[std::size_t(f)];
    const std::vector<std::uint8_t> data = file_data(v, c);
    const std::uint64_t hash = host_hash(data.data(), data.size());
    const std::string shown = cpm_shown(c.key.data());
    if (*rec < 0 && v.fv_nfiles == FOLD_FILES) {
        failed(s, "save", name, "the drive keeps track of no more files", keep_copy(s, c, data));
        return false;
    }
    if (*rec >= 0) {
        FoldFile& r = v.fv_files[std::size_t(*rec)];
        Seen there;
        const bool own = name == r.host && host_stat(v.fv_path, name, &there) == 1;
        // Records written again with the same bytes: the folder has them.
        if (own && data.size() == r.size && hash == r.hash) {
            r.cpm = c;
            clear_dirty(v, c);
            return true;
        }
        if (own && !r.was.empty() && !move_aside(s, name, r.was, shown + ", its old copy"))
            return false;
    }
    std::string why;
    if (host_write(v.fv_path, name, data.data(), data.size(), why) != 1) {
        failed(s, "save", name, why, keep_copy(s, c, data));
        return false;
    }
    if (*rec < 0) {
        *rec = v.fv_nfiles++;
        v.fv_files[std::size_t(*rec)] = FoldFile{};
    }
    FoldFile& r = v.fv_files[std::size_t(*rec)];
    r.cpm = c;
    r.host = name;
    r.size = data.size();
    r.hash = hash;
    r.was.clear();
    clear_dirty(v, c);
    seen_note(v, name);
    if (v.fv_verbose)
        say(v, "saved %s in the folder as %s, %lu bytes.", shown.c_str(), host_shown(name).c_str(),
            static_cast<unsigned long>(data.size())); // Windows' printf lacks %zu
    if (c.key[0] != 0)
        say(v,
            "%s of user area %d is kept in the folder as %s; the folder is read into user "
            "area 0.",
            shown.c_str(), c.key[0], host_shown(name).c_str());
    return true;
}

void apply_erases(Sync& s) {
    FoldVol& v = *s.v;
    for (int i = 0; i < v.fv_nfiles;) {
        if (!s.erase[std::size_t(i)]) {
            ++i;
            continue;
        }
        if (!erase_host(s, i)) {
            ++i; // kept; tried again next time
            continue;
        }
        // Its blocks are free now: a file that takes them must write them.
        const CpmFile& c = v.fv_files[std::size_t(i)].cpm;
        for (int j = 0; j < c.count; ++j)
            for (int p = 0; p < listed(c.ext[std::size_t(j)]); ++p) {
                const block_t b = c.ext[std::size_t(j)].blocks[std::size_t(p)];
                if (b < NBLOCKS && !s.listed_now[b] && !v.fv_dirty[b])
                    std::fill_n(v.fv_wrote.begin() + SYS_BYTES / REC_SIZE + BLK_RECS * b, BLK_RECS,
                                std::uint8_t{0});
            }
        drop_record(s, i);
    }
}

// A file the PX-8 made anew under the name of a file of the table: the old
// copy goes into .dyrex-erased/ and its name is free for the new one.
// False when the old copy could not be moved.
bool put_old_copy_aside(Sync& s, Plan& p) {
    if (!p.recreated || p.old < 0)
        return true;
    if (!erase_host(s, p.old))
        return false;
    drop_record(s, p.old); // p.old becomes -1
    return true;
}

void apply_renames(Sync& s) {
    FoldVol& v = *s.v;
    for (int f = 0; f < s.ncur; ++f) {
        Plan& p = s.plan[std::size_t(f)];
        if (p.fate != Fate::rename || !put_old_copy_aside(s, p))
            continue;
        const CpmFile& c = s.cur[std::size_t(f)];
        const std::string to = new_name(s, c);
        FoldFile& r = v.fv_files[std::size_t(p.from)];
        if (read_only(v, p.from)) {
            // The PX-8 has it under the new name until the folder is read again.
            say(v, "the PX-8 renamed %s to %s, but %s is read-only in the folder; it keeps its name.",
                cpm_shown(r.cpm.key.data()).c_str(), cpm_shown(c.key.data()).c_str(),
                host_shown(r.host).c_str());
            r.cpm = c;
            continue;
        }
        Seen there;
        if (host_stat(v.fv_path, r.host, &there) != 1) {
            // The host removed the file meanwhile: the PX-8's copy is saved.
            int rec = p.from;
            (void)save(s, f, to, &rec);
            continue;
        }
        std::string why;
        if (host_rename(v.fv_path, r.host, to, why) != 1) {
            failed(s, "rename", r.host, why,
                   "the rename of " + cpm_shown(r.cpm.key.data()) + " to " +
                       cpm_shown(c.key.data()));
            continue;
        }
        if (v.fv_verbose)
            say(v, "renamed %s to %s.", host_shown(r.host).c_str(), host_shown(to).c_str());
        seen_forget(v, r.host);
        if (r.was.empty())
            r.was = r.host;
        r.host = to;
        r.cpm = c;
        seen_note(v, to);
    }
}

void apply_writes(Sync& s) {
    for (int f = 0; f < s.ncur; ++f) {
        Plan& p = s.plan[std::size_t(f)];
        if (p.fate != Fate::write || !put_old_copy_aside(s, p))
            continue;
        const CpmFile& c = s.cur[std::size_t(f)];
        int rec = p.old;
        (void)save(s, f, rec >= 0 ? own_name(s, c, rec) : new_name(s, c), &rec);
    }
}

// At the end: a file still being written is kept beside the folder's own
// files; one part way through an erase or rename is left as the folder has it.
void keep_what_waits(Sync& s) {
    FoldVol& v = *s.v;
    for (int f = 0; f < s.ncur; ++f) {
        Plan& p = s.plan[std::size_t(f)];
        const CpmFile& c = s.cur[std::size_t(f)];
        const std::string shown = cpm_shown(c.key.data());
        if (p.fate == Fate::busy) {
            say(v,
                "the PX-8 had not finished erasing or renaming %s; the folder keeps it as it "
                "was.",
                shown.c_str());
            continue;
        }
        if (p.fate != Fate::wait_whole && p.fate != Fate::wait_data && p.fate != Fate::wait_more)
            continue;
        const std::string base =
            p.old >= 0 ? v.fv_files[std::size_t(p.old)].host : host_name(c.key.data());
        const std::string beside = host_free(v.fv_path, base, taken_names(v, -1));
        say(v, "the PX-8 had not finished writing %s; what it wrote is kept as %s.", shown.c_str(),
            host_shown(beside).c_str());
        int rec = p.old;
        (void)save(s, f, beside, &rec);
    }
}

} // namespace

int vol_sync(FoldVol& v, SyncPoint point) {
    if (!v.fv_writable)
        return 1;
    static Sync s; // large: kept out of the stack
    s.v = &v;
    s.status = 1;
    s.unsaved.clear();
    classify(s);
    if (point == SyncPoint::flush) {
        // WRITEHST: written blocks that no entry lists are not waited for
        // any longer, so a file whose last entry is full is saved.
        for (int b = 0; b < NBLOCKS; ++b)
            if (!s.listed_now[std::size_t(b)])
                v.fv_dirty[std::size_t(b)] = 0;
        classify(s);
    }
    // A data write matters only when it completed a file that waited.
    if (point == SyncPoint::data && s.waiting >= v.fv_waiting)
        return 1;
    apply_erases(s);
    apply_renames(s);
    apply_writes(s);
    if (point == SyncPoint::end) {
        keep_what_waits(s);
        if (!s.unsaved.empty()) {
            std::string list;
            for (const std::string& u : s.unsaved)
                list += (list.empty() ? "" : "; ") + u;
            say(v, "the folder %s did not take these changes of the PX-8: %s.", v.fv_path.c_str(),
                list.c_str());
        }
    }
    v.fv_waiting = s.waiting;
    return s.status;
}

bool vol_locked(const FoldVol& v, int block) {
    for (int i = 0; i < v.fv_nfiles; ++i)
        if (v.fv_files[std::size_t(i)].readonly &&
            holds_block(v.fv_files[std::size_t(i)].cpm, static_cast<block_t>(block)))
            return true;
    return false;
}
