// getopts.h - the command-line option library of dyrex and dyrexkit.
//
// How it works
// ------------
// A program describes its options in a table: an array of pointers to
// option strings, ended by a null pointer. The program owns the table (a
// static array); the library keeps a pointer to it and never copies or
// changes it. An option string is read from left to right:
//
//   1. An optional leading "-" hides the option from the usage line; parsing
//      skips the mark and treats the rest alike.
//   2. The next character is the option letter, which is also the value that
//      getopts() returns for the option. A printable ASCII letter other than
//      the space may be written as "-" and the letter; any other character
//      (a space, say) makes a long-only option, reached by its long name.
//   3. The character after the letter, if any, is the kind, one of "|?:*+":
//        (none) flag without a long name      "|"  flag
//        "?"    optional argument             ":"  required argument
//        "+"    required argument, list       "*"  optional argument, list
//   4. The rest of the string is the long name, when it is not empty and does
//      not begin with white space. Long names ignore case and may be
//      abbreviated to any leading part that selects one name alone.
//
//   Examples: "h|help" (-h or --help), "-?|" (hidden flag -?), "p:port"
//   (-p COM1, -pCOM1, --port=COM1, --port:COM1, --port COM1, --po COM1),
//   "f+file" (-f a b c: a list), "l?level" (-l 3, or -l alone).
//
// optinit() verifies the table once: a bad entry is reported on standard
// error and, after all entries have been examined, the program ends with
// exit status 127. Records come from a static pool of two; any further record
// comes from the heap (exit status 127 with a system error report if it
// cannot). optfree() returns a record.
//
// Each getopts() call hands back the next option and stores a pointer to its
// argument, or null. Parsing allocates nothing and copies no text: every
// stored argument points into the caller's words.
//
//   - Letters may be bundled ("-hv"). An option with an argument takes the
//     rest of its word ("-pCOM1") or the next word ("-p COM1").
//   - The next word is taken as an argument when it exists and does not begin
//     with "-" (nor with "+" under OPT_PLUS): a negative number, a lone dash
//     and "--" are never taken, an empty word is. Optional arguments follow
//     the same rule.
//   - A long option "--name" takes its value after the first "=" or ":"
//     ("--port=", an empty value, counts), or by the next-word rule.
//   - A list option (kinds "+" and "*") that received a value goes on
//     collecting: every following word that is not an option word is
//     returned, one per call, as a further value of that option, until the
//     next option word, "--" or the end of the words.
//   - Fallbacks: a letter that no entry has makes the rest of its word a long
//     option ("-debug=3" reaches "-x:debug"); a long name that matches
//     nothing has its first character tried as a letter ("--hv" gives h and
//     then v). When the fallback finds nothing, only the outer attempt
//     reports ("-q" gives "unknown option -q."); when it finds an option,
//     that option's own messages (a missing argument, a value for a flag)
//     are printed as usual. OPT_STRICT turns both fallbacks off.
//   - The word "--" ends the options and is consumed; an empty word, a word
//     of one character and a word that does not begin with "-" end them
//     without being consumed (while a list collects such words are values).
//
// Results of getopts():
//   the letter (as an unsigned char value)  an option was recognised, also
//        when its required argument is missing or a flag received a value
//        (a message has then been printed); stored argument: the argument
//        or null
//   0    no more options; the stored argument is not set
//   -1   a letter that no entry has; stored argument: that letter in its word
//   -2   a long name that matches no entry; stored argument: the text after
//        the prefix, value included
//   -3   an abbreviation that matches more than one long name; as for -2
//
// Parse messages go to standard error, begin with the command name and are
// silenced by OPT_QUIET; the results stay the same:
//   "%s: unknown option -%c."                       -1
//   "%s: argument required for -%c option."         the letter, argument null
//   "%s: unknown option --%s."                      -2
//   "%s: ambiguous option --%s."                    -3
//   "%s: option --%s does NOT take an argument."    the letter, the value
//   "%s: argument required for --%s option."        the letter, argument null
// (under OPT_LONGSTYLE long options are written with one dash).
//
// Choices made where the rules above leave room:
//   - A lone "-" met while a list option collects is an option word without
//     a letter: it is consumed, reported as "%s: unknown option -." and
//     answered with -1 (stored argument: the dash itself); parsing goes on
//     with the next word. A lone "+" under OPT_PLUS while a list collects is
//     handled alike ("%s: unknown option +.").
//   - Under OPT_PLUS together with OPT_SHORTSTYLE a word beginning with "+"
//     is not a long option word; it is an option word all the same, so the
//     "+" stands for the dash: "+hv" gives h, then v, exactly as "-hv" does
//     (also under OPT_LONGSTYLE, where "+name" is tried as "-name" is).
//   - A usage item of any length is printed whole; fmt_opt() keeps at most
//     OPT_ITEM_SIZE - 1 characters of it in its buffer (see there).
//
// Index of routines
//   optinit   verify a table and hand out a new record
//   getopts   next option and its argument
//   getoptind index of the next word to examine
//   optreset  start parsing again with the same flags and table
//   optctrl   read and set the control flags
//   optfree   return a record
//   optusage  print the usage message built from the table
//   fmt_opt   render one usage item
//   opthelp   print one described line per option
//
// Typical use (argv[0] names the program; the words after it are parsed):
//
//   static const char* const optv[] = {"h|help", "p:port", "v|verbose",
//                                      "-x:debug", nullptr};
//   options_t* opts = optinit(argv[0], optv);
//   const char* arg = nullptr;   // not "optarg": see below
//   int c;
//   while ((c = getopts(opts, argc - 1, argv + 1, &arg)) != 0) {
//       switch (c) {
//       case 'h': optusage(opts, "[disk files...]", stderr); break;
//       case 'p': port = arg; break;             // may be null
//       case 'v': opt_v = 1; break;
//       case 'x': dbglvl = arg ? atoi(arg) : 0; break;
//       default: ++errors; break;                // -1, -2, -3
//       }
//   }
//   int first_operand = getoptind(opts) + 1;     // index into argv
//   optfree(opts);
//
// Stop at the first 0: after "--" a further call would go on examining the
// words as options. Name the local for the argument anything but optarg:
// <unistd.h> declares a global optarg, and -Wshadow then fails the build.
//
// Not thread-safe: the pool is not protected, and a record belongs to one
// caller.
//
// macOS: its <unistd.h> (and <getopt.h>) declares a global variable
// optreset, which cannot live beside the routine of that name. Include this
// header only in sources that include neither.

#ifndef DYREX_GETOPTS_H
#define DYREX_GETOPTS_H

#include <cstdio>

// Control flags, kept in options_t::optctrls. Bits 0x40 and 0x80 mean nothing.
inline constexpr unsigned OPT_QUIET = 0x01;      // print no parse messages
inline constexpr unsigned OPT_PLUS = 0x02;       // "+name" is a long option word
inline constexpr unsigned OPT_SHORTSTYLE = 0x04; // "--name" is letters; long names by fallback
inline constexpr unsigned OPT_LONGSTYLE = 0x08;  // "-name" is tried as a long option first
inline constexpr unsigned OPT_STRICT = 0x10;     // no fallback between letters and long names
inline constexpr unsigned OPT_QUERY = 0x20;      // optctrl(): read the flags, change nothing

// Size of the item buffer that fmt_opt() writes: items up to 255 characters.
inline constexpr int OPT_ITEM_SIZE = 256;

// The parsing state of one command line.
typedef struct options_s {
    unsigned char optctrls;    // control flags; 0 after optinit()
    int optind;                // index in argv of getopts() of the next word; 0 after optinit()
    const char* const* optvec; // the option table given to optinit()
    const char* nextchar;      // where the letters of a bundle go on; null when none is open
    const char* listopt;       // the table entry of the list option collecting words, or null
    const char* cmdname;       // the name after its last "/": it opens every parse message
} options_t;

// Verify `optv` and return a new record for it, with no flags set and
// parsing at the first word. `name` is the program's name (argv[0]); its part
// after the last "/" becomes cmdname and must outlive the record. A null
// table, or one whose first entry is null, is valid (it knows no options).
// A bad table, or a heap that cannot supply a record, ends the program with
// exit status 127 after its messages on standard error; so the result is
// never null.
[[nodiscard]] options_t* optinit(const char* name, const char* const* optv);

// The next option of `argv` (which ends at `argc` words or at a null entry),
// with the pointer to its argument stored in *optarg. Results: the option
// letter, 0, -1, -2 or -3, as the header's introduction describes.
int getopts(options_t* opts, int argc, const char* const* argv, const char** optarg);

// The index in the argv given to getopts() of the next word to examine:
// after the last option, the first operand.
[[nodiscard]] int getoptind(const options_t* opts);

// Start parsing again at the first word; flags and table stay.
void optreset(options_t* opts);

// The control flags as they were. Unless `newflags` holds OPT_QUERY they
// become the low 8 bits of `newflags`.
unsigned optctrl(options_t* opts, unsigned newflags);

// Return a record: a pool record becomes free again, a heap record is
// released, null is ignored.
void optfree(options_t* opts);

// Print to `fp`, then flush it: "usage: ", the command name, one bracketed
// item per visible option in table order and last the text `positionals`
// (a string, possibly empty), wrapped at 79 columns with continuation lines
// indented under the first item. A null or empty table prints nothing.
void optusage(const options_t* opts, const char* positionals, FILE* fp);

// Print one line per option whose description help[i] (help runs parallel
// to the table) is not null:
// the option as its usage item shows it, without the brackets, and the
// description from column 27. A hidden option with a description is shown
// too. Then flush fp.
void opthelp(const options_t* opts, const char* const* help, FILE* fp);

// Render the usage item of one option string under the control flags
// `ctrls` into `buf` (OPT_ITEM_SIZE characters), such as "[-p|--port <value>]".
// Result: the length of the item; 0, with `buf` empty, for an option that is
// not shown (hidden, or with neither a usable letter nor a long name left).
// An item longer than OPT_ITEM_SIZE - 1 characters is cut to that many in
// `buf`, ended by a null character, while the result is still its whole
// length (optusage() prints such an item whole).
int fmt_opt(unsigned ctrls, const char* optspec, char* buf);

#endif
