// match.cpp - finding the table entry of a letter or of a long name.

#include "optpriv.h"

namespace getopts_private {

const char* match_opt(const char* const* optv, char letter) {
    if (optv == nullptr || !opt_usable_letter(letter))
        return nullptr;
    for (const char* const* entry = optv; *entry != nullptr; ++entry)
        if (opt_body(*entry)[0] == letter)
            return *entry;
    return nullptr;
}

const char* match_longopt(const char* const* optv, const char* name, std::size_t len,
                          bool* ambiguous) {
    *ambiguous = false;
    if (optv == nullptr)
        return nullptr;
    const char* partial = nullptr;
    for (const char* const* entry = optv; *entry != nullptr; ++entry) {
        const char* longname = opt_longname(opt_body(*entry));
        if (longname == nullptr)
            continue;
        kwdmatch_t m = kwdmatch(name, len, longname);
        if (m == EXACT_MATCH)
            return *entry;
        if (m == PARTIAL_MATCH) {
            // A second abbreviation before any exact name settles nothing.
            if (partial != nullptr) {
                *ambiguous = true;
                return nullptr;
            }
            partial = *entry;
        }
    }
    return partial;
}

} // namespace getopts_private
