// -w, -r and -e over several file names. See kit.h.
#include "kit.h"
#include "platform/paths.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

// A map entry of 1 marks a free block or directory entry. Either map running out counts as full,
// so a volume with plenty of free blocks but no free entry is full too.
bool volume_full(const vol::Volume& v) {
    return std::count(v.maps.freeblk, v.maps.freeblk + NBLOCKS, 1) == 0 ||
           std::count(v.maps.freeext, v.maps.freeext + NEXTENTS, 1) == 0;
}

// Splits a -w name into the host file and the CP/M name after its last
// "=": HOST=NAME, unless a host file has the whole name.
void split_write_name(const std::string& word, std::string& host, std::string& cpm) {
    host = word;
    cpm.clear();
    const std::size_t eq = word.rfind('=');
    struct stat st {};
    // With nothing on one side of the "=", as in "=A.TXT" or "A.TXT=", the whole word stays the
    // host name and cpm stays empty. The stat test lets a host file that really is called "a=b" be
    // named directly.
    if (eq == std::string::npos || eq == 0 || eq + 1 == word.size() ||
        stat(word.c_str(), &st) == 0)
        return;
    // Cutting at the last "=" lets the host part hold others: "x=y=Z.COM" gives host "x=y" and
    // CP/M name "Z.COM".
    host = word.substr(0, eq);
    cpm = word.substr(eq + 1);
}

bool write_one(vol::Volume& v, const std::string& word, const KitOptions& opts) {
    vol::WriteRequest rq;
    std::string host;
    split_write_name(word, host, rq.cpm);
    rq.shown = host;
    rq.user = opts.user;
    rq.text = opts.t;
    rq.replace = opts.replace;
    vol::Outcome in;
    long long size = -1;
    std::FILE* fp = host_open_input(host, v.fp, &size, in);
    if (fp == nullptr) {
        std::printf("Writing the CP/M file %s to filesystem %s.\n", host.c_str(), v.name.c_str());
        show(in, stdout);
        return false;
    }
    // The source reads through fp, which this function owns, so fp is closed only after write_file
    // has returned.
    HostSource source(fp, size);
    const vol::Outcome out = vol::write_file(v, source, rq);
    std::fclose(fp);
    show(out, stdout);
    return out.ok;
}

// Where the read of a file whose host name is host goes.
std::string output_path(const std::string& host, const KitOptions& opts) {
    if (!opts.o)
        return host;
    if (!opts.into_folder)
        return opts.outpath;
    const std::string& dir = opts.outpath;
    // An empty base name means that the folder already ends in a separator, so "out" and "out/"
    // both lead to "out/A.TXT".
    const char* sep = !dir.empty() && *host_base_name(dir.c_str()) == '\0' ? "" : "/";
    return dir + sep + host;
}

bool read_one(vol::Volume& v, const vol::Key& key, const std::string& shown,
              const std::string& stored, const std::string& hostname, const KitOptions& opts) {
    const std::string target = output_path(hostname, opts);
    HostSink sink(target, v.fp);
    vol::Outcome out = vol::read_file(v, key, shown, sink, opts.t);
    if (out.ok)
        out.say(vol::Severity::info, "Copied CP/M file %s to output file %s.", stored.c_str(),
                target.c_str());
    show(out, stdout);
    return out.ok;
}

// The name shown for a key: the name as typed when it found the file as
// typed, else the name stored.
std::string stored_name(const vol::Key& key) {
    char name[16];
    shown_name(name, key.data());
    return name;
}

// Reads or erases every file that a name stands for.
bool each_file(vol::Volume& v, const std::string& name, const KitOptions& opts, bool erase) {
    // The matches are collected before the loop starts, so erasing one file does not disturb the
    // walk over the rest.
    std::vector<vol::Key> keys = vol::find(v, name, opts.user);
    const bool pattern = has_wildcards(name.c_str());
    // Only a pattern ends here. A plain name that was not found goes on as its own key, so the
    // read or erase itself reports the failure.
    if (keys.empty() && pattern) {
        std::printf(erase ? "Deleting the CP/M file %s from filesystem %s.\n"
                          : "Reading the CP/M file %s from filesystem %s.\n",
                    name.c_str(), v.name.c_str());
        std::printf("Cannot find CP/M file %s.\n", name.c_str());
        return false;
    }
    vol::Key typed;
    make_key(typed.data(), opts.user, name.c_str());
    if (keys.empty())
        keys.push_back(typed); // its read or erase says that it is not there
    bool ok = true;
    for (const vol::Key& key : keys) {
        const std::string stored = stored_name(key);
        // The typed spelling is shown only for a plain name whose key equals the one found; a
        // pattern shows each file's stored name.
        const std::string shown = !pattern && key == typed ? name : stored;
        if (erase) {
            const vol::Outcome out = vol::erase(v, key, shown);
            show(out, stdout);
            ok = out.ok && ok;
        } else {
            const std::string host = host_name_of(pattern ? stored : name);
            // The call stands left of &&, so a failure earlier in the list does not skip this
            // file.
            ok = read_one(v, key, shown, key == typed ? shown : stored, host, opts) && ok;
        }
    }
    return ok;
}

} // namespace

bool run_writes(vol::Volume& v, const std::vector<std::string>& names, const KitOptions& opts) {
    bool ok = true;
    for (std::size_t i = 0; i < names.size(); i++) {
        const bool written = write_one(v, names[i], opts);
        ok = ok && written;
        // Fullness matters only after a failed write with names still to come; a failure with room
        // left moves on to the next name.
        if (!written && i + 1 < names.size() && volume_full(v)) {
            // The failed file is not in the count: if the second of five names fails, 5 - 1 - 1 =
            // 3 are reported.
            std::printf("Filesystem %s is full; %d more files are not copied.\n", v.name.c_str(),
                        static_cast<int>(names.size() - i - 1));
            return false;
        }
    }
    return ok;
}

// True only if every name succeeded, and also for an empty list. The names after a failed one are
// still read.
bool run_reads(vol::Volume& v, const std::vector<std::string>& names, const KitOptions& opts) {
    bool ok = true;
    for (const std::string& name : names)
        ok = each_file(v, name, opts, false) && ok;
    return ok;
}

// Each name is looked up when its turn comes, not up front, so a later pattern is matched after
// the earlier erases.
bool run_erases(vol::Volume& v, const std::vector<std::string>& names, const KitOptions& opts) {
    bool ok = true;
    for (const std::string& name : names)
        ok = each_file(v, name, opts, true) && ok;
    return ok;
}
