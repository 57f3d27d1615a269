// optpriv.h - the inner steps of the option library, shared by its sources.
//
// An option string is looked at through its body: the string after the
// hidden mark. The body's first character is the letter, the second the
// kind, the rest the long name (see getopts.h).
//
// Index of routines
//   opt_body, opt_kind, opt_longname, opt_usable_letter   reading one option string
//   opt_takes_arg, opt_arg_required, opt_is_list          what a kind means
//   verify           check a table; a bad one ends the program with status 127
//   kwdmatch         compare the user's name with one long name
//   match_opt        the table entry of a letter
//   match_longopt    the table entry of a long name or abbreviation
//   take_next_word   the next-word rule for arguments
//   parse_opt        one letter of a bundle
//   parse_longopt    one long option
//   render_item      one usage item, into a buffer or onto a stream

#ifndef DYREX_GETOPTS_OPTPRIV_H
#define DYREX_GETOPTS_OPTPRIV_H

#include "getopts.h"

#include <cctype>
#include <cstddef>
#include <cstdio>

namespace getopts_private {

// The result of comparing the user's text with one long name.
typedef enum { NO_MATCH = 0, PARTIAL_MATCH = 1, EXACT_MATCH = 2 } kwdmatch_t;

inline constexpr char hidden_mark = '-';

// Added to the flags of a fallback attempt (a letter tried as a long name,
// or a long name tried as a letter), beyond the 8 bits of optctrls. The
// attempt does not fall back again and does not report that it found
// nothing: the outer attempt does. An option it does recognise is reported
// like any other (a missing argument, a value for a flag) unless OPT_QUIET.
inline constexpr unsigned opt_fallback = 0x100;

// The flags of a fallback attempt made under `ctrls`.
inline constexpr unsigned fallback_ctrls(unsigned ctrls) {
    return ctrls | OPT_STRICT | opt_fallback;
}

// May a "nothing found" message be printed under `ctrls`?
inline bool report_unknown(unsigned ctrls) {
    return (ctrls & (OPT_QUIET | opt_fallback)) == 0;
}

// The option string after its hidden mark, if it has one.
inline const char* opt_body(const char* optspec) {
    return optspec[0] == hidden_mark ? optspec + 1 : optspec;
}

// The kind of a body: one of "|?:*+", or the terminator for a lone letter.
inline char opt_kind(const char* body) {
    return body[0] == '\0' ? '\0' : body[1];
}

// The long name of a body, or null when it has none (empty, or beginning
// with white space).
inline const char* opt_longname(const char* body) {
    if (body[0] == '\0' || body[1] == '\0' || body[2] == '\0' ||
        std::isspace(static_cast<unsigned char>(body[2])))
        return nullptr;
    return body + 2;
}

// A letter that can be written as "-" and the letter: printable ASCII, not
// the space.
inline bool opt_usable_letter(char letter) {
    auto c = static_cast<unsigned char>(letter);
    return c > 0x20 && c < 0x7f;
}

inline bool opt_takes_arg(char kind) {
    return kind == ':' || kind == '?' || kind == '+' || kind == '*';
}
inline bool opt_arg_required(char kind) {
    return kind == ':' || kind == '+';
}
inline bool opt_is_list(char kind) {
    return kind == '+' || kind == '*';
}

// True when the table knows at least one option.
inline bool opt_has_entries(const char* const* optv) {
    return optv != nullptr && optv[0] != nullptr;
}

// Check every entry of `optv`. Returns when all are valid (a null or empty
// table is); otherwise prints a message for each bad one on standard error
// and ends the program with exit status 127.
void verify(const char* const* optv);

// Compare the first `len` characters of `name` with `longname`, ignoring
// case: EXACT_MATCH when they are the whole long name, PARTIAL_MATCH when
// they are a leading part of it (an empty name is a leading part of every
// long name), NO_MATCH otherwise.
[[nodiscard]] kwdmatch_t kwdmatch(const char* name, std::size_t len, const char* longname);

// The first entry of `optv` whose letter is `letter` (case matters; only
// usable letters match), or null.
[[nodiscard]] const char* match_opt(const char* const* optv, char letter);

// The entry of `optv` whose long name the first `len` characters of `name`
// select: the first exact match, else the only partial match. Null when
// there is none; *ambiguous is then true when a second partial match was met
// before any exact one.
[[nodiscard]] const char* match_longopt(const char* const* optv, const char* name, std::size_t len,
                                        bool* ambiguous);

// The next-word rule: when the word at opts->optind exists and does not begin
// with "-" (nor with "+" under OPT_PLUS in `ctrls`), store it as the
// argument, consume it and return true; else return false and change nothing.
[[nodiscard]] bool take_next_word(options_t* opts, unsigned ctrls, int argc,
                                  const char* const* argv, const char** optarg);

// Parse the letter at opts->nextchar under the flags `ctrls` (the record's
// own, or tightened for a fallback attempt). Results as for getopts().
int parse_opt(options_t* opts, unsigned ctrls, int argc, const char* const* argv,
              const char** optarg);

// Parse `text` (a word after its prefix) as a long option under `ctrls`.
// Results as for getopts().
int parse_longopt(options_t* opts, unsigned ctrls, const char* text, int argc,
                  const char* const* argv, const char** optarg);

// Where render_item() writes: up to cap - 1 characters into buf (kept ended
// by a null character when cap > 0), and every character onto fp when fp is
// not null. `len` counts every character rendered.
struct item_sink {
    char* buf = nullptr;
    std::size_t cap = 0;
    FILE* fp = nullptr;
    std::size_t len = 0;
};

// Render the usage item of `optspec` under `ctrls` into `sink`; returns the
// item's whole length, 0 for an option that is not shown.
std::size_t render_item(unsigned ctrls, const char* optspec, item_sink& sink);

} // namespace getopts_private

#endif
