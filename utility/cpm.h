// The CP/M volume inside a PX-8 disk image, as dyrexkit sees it.
//
// An image file is a flat file of 128-byte records, 327,680 bytes for a full
// disk, or a D88 image of the same disk (image.h): init() recognises which,
// and the block and entry routines find the records in either. The first 32,768 bytes (tracks 0 to
// 3) are the system area, which dyrexkit fills with 0xE5 when it builds a volume and never touches
// again. The data area behind it holds 144 allocation blocks of 2,048 bytes, numbered 0 to 143:
// block 0 is the directory (64 entries of 32 bytes), blocks 1 to 143 hold file data. Block numbers
// in directory entries are 8 bits wide.
//
// Each run loads the directory once with init(): every slot in use is copied
// into the loaded-entry table (a 16-byte copy of the entry's head in
// entries[i], its block list in blocks[i]), kept sorted by the entry key (user
// number, 11 name bytes, extent number), and the free-block and free-slot maps
// are built from it: every block that a slot in use names is taken, also when
// the slot repeats another and is left out of the table. The operations work from that table and
// those maps; they reach the image only through blk_read/blk_write (one block) and
// ext_read/ext_write (one directory entry), which never go outside the volume.
//
// Results: 1 for success, -1 for failure. A failing block or entry access
// prints one line on standard output naming what failed; the stream stays
// usable. All messages of this area go to standard output.
//
// Debug level dbglvl (option -x): 1 lists every entry, 3 adds sample entries
// to a build and block lines to the listing, 6 traces entry I/O and loads
// erased slots with a valid first name byte, 9 traces block I/O and loads
// every slot, 12 stops reading and writing blocks (entries still move).
//
// The geometry and the directory entry (layout.h) and the file names
// (names.h: isvalch, fcbtostr, strtofcb and the conversions built on them)
// are shared with dyrex, which builds such a volume from a host folder.
//
// Index:
//   tbl_init    point the loaded-entry table at its storage and clear it
//   cpm_load    open an image file and load its directory (one entry point)
//   init        load the directory into the table and build the maps
//   blk_read    read one 2,048-byte block
//   blk_write   write one block and flush
//   ext_read    read one 32-byte directory entry
//   ext_write   write one directory entry and flush
//   ext_write_run  write consecutive directory entries in one write and flush
//   reccount    records held by a loaded entry
//   search      find an entry key in the sorted table
//   sort        sort a block list ascending
//   cpm_bld     build an empty volume, optionally with sample entries
//   cpm_chk     check the loaded directory and print a report
//   cpm_dir     list the directory
//   cpm_totals  the listing's totals: files, space used and free, free entries
//   cpm_read    copy a CP/M file out to a host file
//   cpm_read_key  copy the CP/M file of a key out to a named host file
//   cpm_write   copy a host file in as a new CP/M file
//   cpm_erase   erase a CP/M file
//   cpm_erase_key  erase the CP/M file of a key
#pragma once

#include <cstdint>
#include <cstdio>

#include "layout.h"
#include "names.h"

// Allocation maps built by init and consumed by the write.
struct Maps {
    std::uint8_t freeblk[NBLOCKS];  // 1: block free; block 0 is always 0
    std::uint8_t freeext[NEXTENTS]; // 1: slot free (not taken in by init)
    std::uint8_t duplext[NEXTENTS]; // 1: slot repeats an entry already loaded
};
typedef Maps MAPS;

// Debug level and flags of the command line that the operations read.
extern int dbglvl; // -x level, 0 without -x
extern int opt_x;  // some -x gave a positive level
extern int opt_u;  // -u was given
extern int opt_t;  // -t: -r and -w convert text (text.h)

// Loaded-entry table: position i holds the 16-byte head of an entry in
// entries[i], its 144-byte block list sorted ascending in blocks[i], and its
// 16 block numbers in the order the entry lists them in order[i] (the order
// of the file's data). tbl_count() positions are in use; an entry whose name
// bytes are zero is an entry like any other.
extern std::uint8_t* entries[NEXTENTS];
extern block_t* blocks[NEXTENTS];
extern block_t* order[NEXTENTS];

// Number of loaded entries: the end position of the table.
[[nodiscard]] int tbl_count();

// Points entries[] and blocks[] at their static storage and zeroes that
// storage, as at program start. Call it before init.
void tbl_init();

// Opens dskfile with mode ("rb" or "rb+"), clears the table and *pm and loads
// the directory. 1: *pfp is the open stream, to be closed by the caller;
// -1: the file could not be opened or its directory read (nothing open). No
// message but init's. This is the whole loading path of the command line, for callers
// that start from a file path (tests, fuzzing).
[[nodiscard]] int cpm_load(const char* dskfile, const char* mode, MAPS* pm, FILE** pfp);

// Recognises the image on fp_dsk (image.h) and loads the directory. 1:
// loaded; -1: the directory could not be read (the image is shorter than the
// system area and directory). No message, except on standard error for a D88
// image that is refused or lacks the directory's sectors.
[[nodiscard]] int init(FILE* fp_dsk, MAPS* pm);

// Block and entry access. 1 on success; -1 after one message on standard
// output ("Cannot seek ...", "Cannot read/write CP/M block/extent ...", with
// the reason for a D88 image: its sectors missing, or write protection on).
// A block number outside 0 to 143 or a slot outside 0 to 63 fails as a read
// or write of that number would past the end of the volume.
[[nodiscard]] int blk_read(FILE* fp_dsk, std::uint8_t* data, int block);
[[nodiscard]] int blk_write(FILE* fp_dsk, const std::uint8_t* data, int block);
[[nodiscard]] int ext_read(FILE* fp_dsk, std::uint8_t* data, int extent);
[[nodiscard]] int ext_write(FILE* fp_dsk, const std::uint8_t* data, int extent);
// count entries from data into slots first to first + count - 1 with one
// write call, so that they reach the image together: the commit of a new
// file. Messages as ext_write's, naming the first slot.
[[nodiscard]] int ext_write_run(FILE* fp_dsk, const std::uint8_t* data, int first, int count);

// Records held by the loaded entry at index: de_reccnt plus 128 for an odd
// extent number, at most 256.
[[nodiscard]] int reccount(int index);

// Bisection search of the first total positions of list for the 13-byte key
// at value. The position of the equal entry, or total + 1 when there is none.
[[nodiscard]] int search(std::uint8_t* const* list, int total, const std::uint8_t* value);

// Sorts the first total numbers of a block list ascending. Always 1.
int sort(block_t* list, int total);

// Operations. 1: succeeded; -1: failed, after their own messages.
// cpm_bld writes a whole new volume (-1 at the first short write).
// cpm_chk always runs to the end (1) unless a repeated slot cannot be read.
// cpm_dir always succeeds.
[[nodiscard]] int cpm_bld(FILE* fp_dsk, const char* dskfile);
[[nodiscard]] int cpm_chk(FILE* fp_dsk, const char* dskfile, const MAPS* pm);
[[nodiscard]] int cpm_dir(FILE* fp_dsk, const char* dskfile, const char* binfile, int user);
// One line after the listing: the files it counts (those of user with -u)
// and the kilobytes of whole blocks their records fill, then the free space
// and the free directory entries of the volume. Always 1.
[[nodiscard]] int cpm_totals(const MAPS* pm, int user);
[[nodiscard]] int cpm_read(FILE* fp_dsk, const char* dskfile, const char* binfile, int user);
// The copying part of cpm_read: the file whose key (user number and 11 name
// bytes, attribute bits aside) is key, to the host file outname; shown names
// the CP/M file in the messages. The output replaces outname only once the
// whole copy succeeded.
[[nodiscard]] int cpm_read_key(FILE* fp_dsk, const char* dskfile, const char* shown,
                               const std::uint8_t* key, const char* outname);
[[nodiscard]] int cpm_write(FILE* fp_dsk, const char* dskfile, char* binfile, int user, MAPS* pm);
[[nodiscard]] int cpm_erase(FILE* fp_dsk, const char* dskfile, const char* binfile, int user);
// The erasing part of cpm_erase: the file whose key (user number and 11 name
// bytes, attribute bits aside) is key; shown names it in the messages.
[[nodiscard]] int cpm_erase_key(FILE* fp_dsk, const char* dskfile, const char* shown,
                                const std::uint8_t* key);
