// File names between the host and the CP/M volume.
//
// A CP/M file is found through a 12-byte key: its user number, then the 11
// name bytes (8 name and 3 type bytes, space-filled) that strtofcb makes from
// "NAME.TYP". A directory entry matches a key when its first 12 bytes, bit 7
// cleared, equal the key: the attribute bits of the type bytes never matter.
//
// Names shown to the user come from shown_name, which writes a byte that
// would steer the terminal (a control byte) as "?".
//
// A host file copied in gets a name that CP/M can open (cpm_name_of): its
// base name in upper case, a leading full stop dropped, the type after the
// last full stop, every other character that CP/M does not allow in names
// (a full stop inside the name too) replaced by X, the name cut to 8 and the
// type to 3 characters.
//
// CP/M wildcards: in a name to read or erase, "*" stands for the rest of the
// name or the type and "?" for any one character (a space included); such a
// pattern is matched without regard to case, in one user area, against the
// stored names with their attribute bits cleared. "*.*" matches every file,
// "*" alone the files without a type.
//
// Character classes: the CP/M filename class (1) holds the characters
// CP/M allows in names (upper case, digits and ! " # $ % & ' + - @ \ ^ _ `
// { | } ~); the host filename class (2) those a host file name may take
// unchanged (letters of both cases, digits, ! # $ % & ' ( ) - @ ^ _ ` { }
// ~ and every byte from 0x7F on).
//
// Index:
//   isvalch          is a byte in the CP/M (1) or host (2) filename class
//   fcbtostr         directory name bytes to "NAME.TYP"
//   strtofcb         "NAME.TYP" to 11 directory name bytes
//   make_key         user number and name text to a 12-byte key
//   name_matches     does an entry match a key, attribute bits aside
//   convert_name     replace the characters a filename class lacks by X
//   shown_char       a name byte as printed: control bytes become '?'
//   shown_name       directory name bytes to printable "NAME.TYP"
//   cpm_name_of      a host base name to the 11 name bytes of a legal CP/M name
//   has_wildcards    does a name hold * or ?
//   make_pattern     user number and a wildcard name to a 12-byte pattern
//   pattern_matches  does an entry match a pattern
#pragma once

#include "layout.h"

// 1 when c is in class t (1: CP/M filename, 2: host filename), else 0.
[[nodiscard]] int isvalch(unsigned char c, int t);

// Name bytes in[1..11] (in[0] is the user number) to "NAME.TYP" in ot (at
// least 13 bytes). Returns ot.
char* fcbtostr(char* ot, const std::uint8_t* in);

// "NAME.TYP" to exactly 11 space-filled name bytes at ot. Returns ot.
std::uint8_t* strtofcb(std::uint8_t* ot, const char* in);

// Key of the file name (NAME.TYP) in user area user; key has room for 12 bytes.
void make_key(std::uint8_t* key, int user, const char* name);

// Does the entry (or directory slot) at e match key, attribute bits aside?
[[nodiscard]] bool name_matches(const std::uint8_t* e, const std::uint8_t* key);

// Copies in to ot (NAME_BUF bytes), replacing every character that is
// neither a full stop nor in filename class t (1 CP/M, 2 host) by 'X'.
void convert_name(char* ot, const char* in, int t);

// c as a name character on the terminal: a control byte (0x00 to 0x1F, 0x7F
// to 0x9F) is '?', any other byte itself.
[[nodiscard]] char shown_char(unsigned char c);

// The name of the entry at in (byte 0 the user number) as fcbtostr makes
// it, with every control byte, NUL included, shown as '?'. ot has room for
// 13 bytes.
char* shown_name(char* ot, const std::uint8_t* in);

// The 11 name bytes (at name11) of the CP/M file a host file whose base name
// (no folder part) is base becomes. false when no name is left (the base
// name holds nothing but full stops).
[[nodiscard]] bool cpm_name_of(std::uint8_t* name11, const char* base);

// Does name hold a CP/M wildcard, "*" or "?"?
[[nodiscard]] bool has_wildcards(const char* name);

// Pattern of the wildcard name in user area user: 12 bytes like a key, with
// '?' where any character matches. pat has room for 12 bytes.
void make_pattern(std::uint8_t* pat, int user, const char* name);

// Does the entry at e match the pattern pat, attribute bits aside?
[[nodiscard]] bool pattern_matches(const std::uint8_t* e, const std::uint8_t* pat);
