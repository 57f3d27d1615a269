// folder.h - a host folder served as a PX-8 drive.
//
// How it works
// ------------
// When dyrex is given a folder where an image file is expected, it builds a
// CP/M volume in memory from the folder's files, with dyrexkit's layout
// (layout.h): 4 system tracks, 2 KB blocks, 64 directory entries, every file
// in user area 0 under the name dyrexkit -w would give it (names.h). Files
// are taken in the order of their names; a file whose CP/M name an earlier
// file already has, or that does not fit the volume's 286 KB or its 64
// entries, is left out, and start-up says which and why. Hidden files (a
// name that begins with a full stop), subfolders and other special files are
// not served.
//
// Reads come from the volume. CP/M keeps a checksum of a directory it has
// read and treats a drive whose directory changed under it as read-only
// until the next warm boot, so the folder is read again only at start and
// on a RESET or CHANGE request for the unit (fold_reload), and only when
// its files changed since the drive last saw or wrote them.
//
// Writes change the volume at once. They reach the folder when a file is
// complete in the CP/M sense: after each write of a directory record (and
// after a data write that completes a file still waiting for its data), the
// directory is compared with the state the folder last took, file by file:
//   - a file whose entries or data changed, and whose entries form a whole
//     file (extents 0, 1, 2 ... in order, every entry but the last full)
//     with every record they count in a newly allocated block written by the
//     PX-8, is written into the folder: to a temporary name, then renamed
//     over the old file, so the folder always holds it whole, old or new;
//   - a file whose entries all went is moved into .dyrex-erased/, never
//     deleted; one whose entries reappear, unchanged, under another name is
//     renamed; a file recreated under its old name (no block in common)
//     moves its old copy into .dyrex-erased/ first;
//   - a file the PX-8 is still busy with waits: part of its entries erased
//     or renamed, entries that do not form a whole file, data not yet
//     written, or a last entry that is full while written blocks still
//     belong to no entry (more entries may follow).
// WRITEHST (fold_flush) writes what waits only for entries to follow; the
// end of the run and RESET or CHANGE (fold_reload, fold_close) keep every
// file still waiting as NAME.px8 beside the folder's own, and leave a file
// part way through an erase or rename as the folder holds it.
//
// Nothing in the folder is overwritten by accident: before a file is
// replaced, its content is compared with what the drive last read or wrote;
// a file that changed on the host meanwhile, or a name the host took for a
// file of its own, is kept, and the PX-8's copy goes to NAME.px8 instead
// (said on standard output). A write-protected drive never touches the
// folder. For the run the server holds an advisory lock on the folder
// (exclusive, or shared for a write-protected drive), so two servers never
// write one folder. Files the PX-8 saves in another user area are written
// into the folder too, and come back in user area 0 when the folder is read
// again.
//
// Text files: every file's last record is filled up with Ctrl-Z, as CP/M
// ends a text. With text conversion on, a file of a text type (TXT, DOC,
// ASM, BAS, MAC, SUB, LST, PRN, C, H) reaches the PX-8 with CR LF line ends
// and a Ctrl-Z end, and what the PX-8 saves under such a name comes back
// with LF line ends and nothing after its Ctrl-Z; a host file whose lines
// end in CR LF keeps them, and a file that would not come back unchanged (a
// NUL or a Ctrl-Z in it, a tokenized BASIC program) is served as it is. A
// file that goes to the PX-8 and back unchanged is the same on the host,
// byte for byte, and a change on the host is found by the host's bytes.
//
// Copies the drive kept beside a file (names that end in .px8) are not
// served. Each build says how many files the drive serves and how many
// directory entries and KB are left, and warns when the PX-8 can save
// little (fewer than 4 entries or 16 KB) or nothing more.
//
// A folder drive is reached through its volume, which fold_open makes and
// fold_close ends (the drive that holds it owns it): fold_get and fold_put
// move records at their flat-image offsets.
//
// A host file whose owner made it read-only is served with CP/M's read-only
// attribute, and the drive refuses writes into its blocks; the folder never
// replaces, moves or renames it. A file the folder refuses to take is kept
// as a recovery copy in the state folder ($STATE_DIRECTORY, the service's,
// or ~/.local/state/dyrex), and the end of the run names every change the
// folder did not take.
//
// Results: 1 for success; IMG_SHORT for bytes outside the 2,560 records;
// FOLD_UNSAVED when a write reached the volume but the folder did not take
// a change (the reason is printed; the change stays pending and is tried
// again at the next write of the directory, WRITEHST, RESET or the end).
// FOLD_READONLY when a write falls into a block of a read-only host file
// (nothing written). Messages go to standard output, naming the drive by its letter; those on
// files written, moved and renamed only when verbose.
//
// The control API works on a folder's files through fold_open_quiet: the
// same volume and the same synchronisation, without the folder's lock (the
// caller holds it, or a drive of the same program does) and with the
// messages gathered rather than printed.
//
// Index:
//   fold_open       build the volume of a folder and hold the folder
//   fold_open_quiet build the volume of a folder for work on its files
//   fold_get        read bytes of the volume
//   fold_put        write bytes of the volume; synchronises after a directory write
//   fold_flush      synchronise what waits (WRITEHST)
//   fold_reload     synchronise, then read the folder again when it changed
//   fold_close      synchronise, release the folder and end the volume
//   fold_save       synchronise everything, the volume kept as it is
//   fold_unsaved    whether the PX-8 wrote data the folder does not hold yet
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr int FOLD_UNSAVED = -4;   // written, but the folder did not take a change
inline constexpr int FOLD_PROTECTED = -3; // a write to a write-protected folder drive
inline constexpr int FOLD_READONLY = -5;  // a write into a block of a read-only host file

// The volume of one open folder drive (fold.h).
struct FoldVol;

// Opens the folder at path as drive `letter` ('d' to 'g'): takes its lock,
// removes temporary files a killed server left (writable only) and builds
// the volume, printing the files it leaves out and the room left. verbose
// adds the messages on files written, moved and renamed; text converts text
// files (see "Text files" above). The volume, or null with a phrase in why
// that completes "Disk file NAME is ...".
[[nodiscard]] FoldVol* fold_open(const char* path, int writable, char letter, int verbose,
                                 int text, char* why, std::size_t whylen);

// Builds the volume of the folder at path as fold_open does, for a caller
// that holds the folder's lock itself (or whose own drive holds it): no lock
// is taken, no temporary file removed, no text converted, and every message
// is added to *said as a sentence instead of being printed. writable as for
// fold_open. fold_close ends it. Never null.
[[nodiscard]] FoldVol* fold_open_quiet(const char* path, int writable, std::vector<std::string>* said);

// Reads size bytes of the volume from byte pos of its flat layout. 1, or
// IMG_SHORT when they are not all within the disk.
[[nodiscard]] int fold_get(const FoldVol* v, long pos, void* data, std::size_t size);

// Writes size bytes as fold_get reads them, and synchronises the folder
// after a write into the directory. 1; IMG_SHORT (nothing written);
// FOLD_PROTECTED or FOLD_READONLY (nothing written); FOLD_UNSAVED.
[[nodiscard]] int fold_put(FoldVol* v, long pos, const void* data, std::size_t size);

// Synchronises what waits for WRITEHST. 1, or FOLD_UNSAVED.
[[nodiscard]] int fold_flush(FoldVol* v);

// Synchronises everything (a file still waiting kept as NAME.px8), then
// reads the folder again and rebuilds the volume when its files changed. 1,
// or FOLD_UNSAVED (the volume is then kept as it was, so nothing is lost).
[[nodiscard]] int fold_reload(FoldVol* v);

// Synchronises everything as fold_reload does, releases the folder's lock
// and ends the volume (v is gone after). 1, or FOLD_UNSAVED.
int fold_close(FoldVol* v);

// Synchronises everything as fold_reload does (a file still waiting kept as
// NAME.px8), but does not read the folder again: the drive serves on with
// the volume as the PX-8 knows it. 1, or FOLD_UNSAVED.
[[nodiscard]] int fold_save(FoldVol* v);

// True when the PX-8 wrote data that the folder does not hold yet: blocks
// written since their file was saved, or files waiting for their data. A
// look at the volume only; nothing is synchronised.
[[nodiscard]] bool fold_unsaved(const FoldVol* v);
