// verify.cpp - checking an option table once, before any parsing.

#include "optpriv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace getopts_private {

static constexpr char valid_kinds[] = "|?:*+";

void verify(const char* const* optv) {
    if (!opt_has_entries(optv))
        return;
    bool bad = false;
    for (const char* const* entry = optv; *entry != nullptr; ++entry) {
        const char* body = opt_body(*entry);
        if (body[0] == '\0') {
            std::fprintf(stderr,
                         "getopts(3): invalid option spec \"%s\".\n"
                         "\tmust be at least 1 character long.\n",
                         body);
            bad = true;
        } else if (body[1] != '\0' && std::strchr(valid_kinds, body[1]) == nullptr) {
            std::fprintf(stderr,
                         "getopts(3): invalid option spec \"%s\".\n"
                         "\t2nd character must be in the set \"%s\".\n",
                         body, valid_kinds);
            bad = true;
        }
    }
    // Every entry has been reported; a program with a bad table cannot
    // read its command line, so it ends here.
    if (bad)
        std::exit(127);
}

} // namespace getopts_private
