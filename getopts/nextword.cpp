// nextword.cpp - whether the word after an option is that option's argument.

#include "optpriv.h"

namespace getopts_private {

bool take_next_word(options_t* opts, unsigned ctrls, int argc, const char* const* argv,
                    const char** optarg) {
    // A null word array has no next word, even in the middle of a bundle.
    if (argv == nullptr || opts->optind < 0 || opts->optind >= argc ||
        argv[opts->optind] == nullptr)
        return false;
    const char* word = argv[opts->optind];
    // A negative number, a lone dash and "--" look like options and stay
    // for the next call; an empty word is a value.
    if (word[0] == '-' || ((ctrls & OPT_PLUS) != 0 && word[0] == '+'))
        return false;
    *optarg = word;
    ++opts->optind;
    return true;
}

} // namespace getopts_private
