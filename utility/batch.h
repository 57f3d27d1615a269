// Runs of -w, -r and -e over several file names.
//
// Each name is handled in turn and gets the messages a single name gets; a
// failure does not stop the names after it, except that -w stops when the
// volume has no free block or no free directory entry left. The directory is
// loaded again after each write and erase, so that every name sees the
// files the ones before it stored or erased.
//
// A name to read or erase that holds a CP/M wildcard (names.h) stands for
// every matching file of the user area, each read or erased under its stored
// name; a pattern that matches nothing fails with "Cannot find CP/M file".
//
// Results: 1 when every file succeeded, -1 when one failed.
//
// Index:
//   run_writes  copy host files in
//   run_reads   copy CP/M files (or the files of patterns) out
//   run_erases  erase CP/M files (or the files of patterns)
#pragma once

#include "cpm.h"

// Copies the host files names[0..count) into the volume of fp_dsk in user
// area user; pm holds the maps that init built.
[[nodiscard]] int run_writes(FILE* fp_dsk, const char* dskfile, char* const* names, int count,
                             int user, MAPS* pm);

// Copies the CP/M files names[0..count) of user area user out. Without
// output each goes to its own name in the current folder; into_folder puts
// them into the folder output, else output names the one host file.
[[nodiscard]] int run_reads(FILE* fp_dsk, const char* dskfile, char* const* names, int count,
                            int user, const char* output, bool into_folder);

// Erases the CP/M files names[0..count) of user area user.
[[nodiscard]] int run_erases(FILE* fp_dsk, const char* dskfile, char* const* names, int count,
                             int user, MAPS* pm);
