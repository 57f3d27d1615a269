// dyrexkit's D88 options: building a volume as a D88 image, and writing an
// image of either format as a new image of the other (image.h describes both
// formats).
//
//   dyrexkit --to-d88 OUT [--disk-name NAME] disk   disk as the D88 image OUT
//   dyrexkit --to-flat OUT disk                     disk as the flat image OUT
//   dyrexkit -b --d88 [--disk-name NAME] disk       a new volume as a D88 image
//
// The options are long-only; the usage line and the manual page show them.
// --to-d88 and --to-flat are operations like -b or -d (one per run); they
// read the source through the image layer, record by record, so the source
// may be of either format, and need no CP/M directory in it. OUT must not
// exist (unless --force is given, as for -b) and must not be the source. A
// D88 image always comes out as a full PX-8 disk of 348,848 bytes, tracks
// and sectors in order, not write-protected; its disk name is NAME, or a D88
// source's own name. A flat image keeps no name: --to-flat from a D88 image
// with a name says that it is left behind. A record the source lacks (a
// track or sector missing from a D88 image, the part of a flat file short of
// a full disk) comes out as 0xE5 bytes, with a warning on standard output
// naming the tracks; bytes of a flat file beyond a full disk are left out,
// with a warning. A D88 source that is damaged or no PX-8 disk is refused
// with a message that says what was found. Flat -> D88 -> flat gives back
// the same 327,680 bytes.
//
// Index:
//   ConvOptions      the options of one run
//   conv_option      act on one of the options' letters; 1, or -1 when its
//                    argument is wrong (after a message)
//   conv_operations  the number of conversions selected (0, 1 or 2)
//   conv_errors      command-line errors among the options; messages printed
//   conv_check       the output file, before anything is opened; -1 to go
//                    on, else the exit status
//   conv_output      the output file of the selected conversion, or null
//   conv_run         the selected conversion of fp_dsk
#pragma once

#include <cstdio>

// Letters of the options: not printable, so only their long names reach them.
inline constexpr int CONV_TO_D88 = 0x11;
inline constexpr int CONV_TO_FLAT = 0x12;
inline constexpr int CONV_D88 = 0x13;
inline constexpr int CONV_NAME = 0x14;

// Their entries of the option table; the usage line shows their long names.
inline constexpr const char* CONV_TO_D88_SPEC = "\x11:to-d88";
inline constexpr const char* CONV_TO_FLAT_SPEC = "\x12:to-flat";
inline constexpr const char* CONV_D88_SPEC = "\x13|d88";
inline constexpr const char* CONV_NAME_SPEC = "\x14:disk-name";

struct ConvOptions {
    const char* to_d88 = nullptr;    // --to-d88 OUT
    const char* to_flat = nullptr;   // --to-flat OUT
    bool build_d88 = false;          // --d88
    const char* disk_name = nullptr; // --disk-name NAME
};

[[nodiscard]] int conv_option(ConvOptions& conv, int letter, const char* optarg);
[[nodiscard]] int conv_operations(const ConvOptions& conv);
[[nodiscard]] int conv_errors(const ConvOptions& conv, const char* progname, bool build);
[[nodiscard]] int conv_check(const ConvOptions& conv, const char* dskfile, bool overwrite);
[[nodiscard]] const char* conv_output(const ConvOptions& conv);
[[nodiscard]] int conv_run(const ConvOptions& conv, FILE* fp_dsk, const char* dskfile);
