// optinit.cpp - the life of a parsing record: a pool of two, then the heap.

#include "optpriv.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace getopts_private;

// Two records serve the usual one or two command lines without the heap.
static std::array<options_t, 2> opt_pool;
// Zero means free, so both slots start out available; take_record() sets a flag and optfree()
// clears it.
static std::array<unsigned char, 2> opt_used;

// The pool record that `opts` is, or -1 for a heap record.
static int pool_index(const options_t* opts) {
    for (std::size_t i = 0; i < opt_pool.size(); ++i)
        if (opts == &opt_pool[i])
            return static_cast<int>(i);
    return -1;
}

static options_t* take_record() {
    for (std::size_t i = 0; i < opt_pool.size(); ++i) {
        if (opt_used[i] == 0) {
            opt_used[i] = 1;
            return &opt_pool[i];
        }
    }
    // Reached when both pool records are in use, so a third live record comes from the heap, with
    // its fields uninitialised.
    auto* rec = static_cast<options_t*>(std::malloc(sizeof(options_t)));
    if (rec == nullptr) {
        std::perror("Unable to allocate space for options-structure.");
        std::exit(127);
    }
    return rec;
}

options_t* optinit(const char* name, const char* const* optv) {
    verify(optv);
    options_t* opts = take_record();
    // Every field is set here because a reused pool record still holds its previous values.
    opts->optctrls = 0;
    opts->optind = 0;
    // Only the pointer is kept, so the table must outlive the record; the same goes for the name
    // behind cmdname.
    opts->optvec = optv;
    opts->nextchar = nullptr;
    opts->listopt = nullptr;
    if (name == nullptr)
        name = "";
    // "/bin/tool" gives "tool"; a name without a slash is used whole.
    const char* slash = std::strrchr(name, '/');
    opts->cmdname = slash != nullptr ? slash + 1 : name;
    return opts;
}

int getoptind(const options_t* opts) {
    return opts != nullptr ? opts->optind : 0;
}

void optreset(options_t* opts) {
    if (opts == nullptr)
        return;
    // Flags, table and command name survive a reset.
    opts->optind = 0;
    opts->nextchar = nullptr;
    opts->listopt = nullptr;
}

unsigned optctrl(options_t* opts, unsigned newflags) {
    if (opts == nullptr)
        return 0;
    unsigned old = opts->optctrls;
    // The mask keeps opt_fallback (0x100) out of the stored flags.
    if ((newflags & OPT_QUERY) == 0)
        opts->optctrls = static_cast<unsigned char>(newflags & 0xffu);
    return old;
}

void optfree(options_t* opts) {
    if (opts == nullptr)
        return;
    // A pool record must never reach free(), so its address is looked up first.
    int i = pool_index(opts);
    if (i >= 0)
        opt_used[static_cast<std::size_t>(i)] = 0;
    else
        std::free(opts);
}
