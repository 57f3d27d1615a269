// kwdmatch.cpp - comparing the user's name with one long name.

#include "optpriv.h"

#include <cctype>

namespace getopts_private {

static int lower(char c) {
    return std::tolower(static_cast<unsigned char>(c));
}

kwdmatch_t kwdmatch(const char* name, std::size_t len, const char* longname) {
    for (std::size_t i = 0; i < len; ++i) {
        // A long name shorter than the user's name ends here and differs.
        if (longname[i] == '\0' || lower(name[i]) != lower(longname[i]))
            return NO_MATCH;
    }
    return longname[len] == '\0' ? EXACT_MATCH : PARTIAL_MATCH;
}

} // namespace getopts_private
