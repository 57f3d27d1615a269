// getopts.cpp - classifying the next word: bundle, long option, list value
// or the end of the options.

#include "optpriv.h"

#include <cstdio>

using namespace getopts_private;

// Does the word at opts->optind exist? Null when it does not.
static const char* next_word(const options_t* opts, int argc, const char* const* argv) {
    if (argv == nullptr || opts->optind < 0 || opts->optind >= argc)
        return nullptr;
    return argv[opts->optind];
}

int getopts(options_t* opts, int argc, const char* const* argv, const char** optarg) {
    if (opts == nullptr)
        return 0;
    const char* unused = nullptr;
    if (optarg == nullptr)
        optarg = &unused;
    const unsigned ctrls = opts->optctrls;

    if (opts->nextchar != nullptr && *opts->nextchar != '\0')
        return parse_opt(opts, ctrls, argc, argv, optarg);
    opts->nextchar = nullptr;

    const char* word = next_word(opts, argc, argv);
    if (word == nullptr) {
        opts->listopt = nullptr;
        return 0;
    }
    if (word[0] == '-' && word[1] == '-' && word[2] == '\0') {
        ++opts->optind;
        opts->listopt = nullptr;
        return 0;
    }
    const bool plus_word = (ctrls & OPT_PLUS) != 0 && word[0] == '+';
    const bool option_word = word[0] == '-' || plus_word;
    if (opts->listopt == nullptr && (word[0] == '\0' || word[1] == '\0' || !option_word))
        return 0;
    ++opts->optind;

    if (option_word && word[1] == '\0') {
        // A lone "-" (or "+") can reach here only while a list collects:
        // an option word without a letter. Report it and go on with the
        // next word; the stored argument is the dash itself.
        opts->listopt = nullptr;
        if ((ctrls & OPT_QUIET) == 0)
            std::fprintf(stderr, "%s: unknown option %c.\n", opts->cmdname, word[0]);
        *optarg = word;
        return -1;
    }
    if ((ctrls & OPT_SHORTSTYLE) == 0) {
        if (word[0] == '-' && word[1] == '-')
            return parse_longopt(opts, ctrls, word + 2, argc, argv, optarg);
        if (plus_word)
            return parse_longopt(opts, ctrls, word + 1, argc, argv, optarg);
    }
    if (option_word) {
        // "-" (or "+" under OPT_SHORTSTYLE) opens a bundle of letters.
        opts->nextchar = word + 1;
        if ((ctrls & OPT_LONGSTYLE) != 0)
            return parse_longopt(opts, ctrls, word + 1, argc, argv, optarg);
        return parse_opt(opts, ctrls, argc, argv, optarg);
    }
    // Only a collecting list option gets here: the word is its next value.
    *optarg = word;
    return static_cast<unsigned char>(opt_body(opts->listopt)[0]);
}
