// parse_longopt.cpp - one long option such as "--port=COM1" or "--po COM1".

#include "optpriv.h"

#include <cstdio>
#include <cstring>

namespace getopts_private {

int parse_longopt(options_t* opts, unsigned ctrls, const char* text, int argc,
                  const char* const* argv, const char** optarg) {
    opts->listopt = nullptr;
    if (!opt_has_entries(opts->optvec)) {
        opts->nextchar = nullptr;
        return 0;
    }
    // The first ":" or "=" separates the name from its value.
    const char* separator = std::strpbrk(text, ":=");
    const std::size_t namelen =
        separator != nullptr ? static_cast<std::size_t>(separator - text) : std::strlen(text);
    const char* value = separator != nullptr ? separator + 1 : nullptr;

    bool ambiguous = false;
    const char* entry = match_longopt(opts->optvec, text, namelen, &ambiguous);
    if (entry == nullptr && !ambiguous && (ctrls & OPT_STRICT) == 0 && text[0] != '\0') {
        // "--hv": no such name, so try its first character as a letter,
        // without falling back again; when it finds nothing this level
        // reports the name. The letters after it are a bundle for the next
        // calls, or its attached argument.
        opts->nextchar = text;
        int result = parse_opt(opts, fallback_ctrls(ctrls), argc, argv, optarg);
        if (result > 0)
            return result;
    }

    const char* prefix = (ctrls & OPT_LONGSTYLE) != 0 ? "-" : "--";
    opts->nextchar = nullptr;
    if (entry == nullptr) {
        if (report_unknown(ctrls))
            std::fprintf(stderr, "%s: %s option %s%s.\n", opts->cmdname,
                         ambiguous ? "ambiguous" : "unknown", prefix, text);
        *optarg = text;
        return ambiguous ? -3 : -2;
    }

    const char* body = opt_body(entry);
    const char kind = opt_kind(body);
    const char* longname = opt_longname(body);
    const int result = static_cast<unsigned char>(body[0]);
    if (!opt_takes_arg(kind)) {
        if (value != nullptr && (ctrls & OPT_QUIET) == 0)
            std::fprintf(stderr, "%s: option %s%s does NOT take an argument.\n", opts->cmdname,
                         prefix, longname);
        *optarg = value;
        return result;
    }
    if (value != nullptr) {
        *optarg = value;
        if (opt_is_list(kind))
            opts->listopt = entry;
        return result;
    }
    if (take_next_word(opts, ctrls, argc, argv, optarg)) {
        if (opt_is_list(kind))
            opts->listopt = entry;
        return result;
    }
    *optarg = nullptr;
    if (opt_arg_required(kind) && (ctrls & OPT_QUIET) == 0)
        std::fprintf(stderr, "%s: argument required for %s%s option.\n", opts->cmdname, prefix,
                     longname);
    return result;
}

} // namespace getopts_private
