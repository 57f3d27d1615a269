// parse_opt.cpp - one letter of a bundle such as "-hv" or "-pCOM1".

#include "optpriv.h"

#include <cstdio>

namespace getopts_private {

int parse_opt(options_t* opts, unsigned ctrls, int argc, const char* const* argv,
              const char** optarg) {
    opts->listopt = nullptr;
    const char* at = opts->nextchar;
    if (!opt_has_entries(opts->optvec) || at == nullptr || *at == '\0') {
        opts->nextchar = nullptr;
        return 0;
    }
    const char letter = *at;
    opts->nextchar = at + 1;

    const char* entry = match_opt(opts->optvec, letter);
    if (entry == nullptr) {
        // "-debug=3": the rest of the word may be a long name. The attempt
        // may not fall back again, and when it finds nothing this level
        // reports the letter.
        if ((ctrls & OPT_STRICT) == 0) {
            int result = parse_longopt(opts, fallback_ctrls(ctrls), at, argc, argv, optarg);
            if (result > 0)
                return result;
            opts->nextchar = at + 1;
        }
        if (report_unknown(ctrls))
            std::fprintf(stderr, "%s: unknown option -%c.\n", opts->cmdname, letter);
        *optarg = at;
        return -1;
    }

    const char* body = opt_body(entry);
    const char kind = opt_kind(body);
    const int result = static_cast<unsigned char>(letter);
    if (!opt_takes_arg(kind)) {
        *optarg = nullptr;
        return result;
    }
    if (*opts->nextchar != '\0') {
        // "-pCOM1": the rest of the word is the argument.
        *optarg = opts->nextchar;
        opts->nextchar = nullptr;
        if (opt_is_list(kind))
            opts->listopt = entry;
        return result;
    }
    opts->nextchar = nullptr;
    if (take_next_word(opts, ctrls, argc, argv, optarg)) {
        if (opt_is_list(kind))
            opts->listopt = entry;
        return result;
    }
    *optarg = nullptr;
    if (opt_arg_required(kind) && (ctrls & OPT_QUIET) == 0)
        std::fprintf(stderr, "%s: argument required for -%c option.\n", opts->cmdname, letter);
    return result;
}

} // namespace getopts_private
