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
// Index:
//   tbl_init    point the loaded-entry table at its storage and clear it
//   cpm_load    open an image file and load its directory (one entry point)
//   init        load the directory into the table and build the maps
//   blk_read    read one 2,048-byte block
//   blk_write   write one block and flush
//   ext_read    read one 32-byte directory entry
//   ext_write   write one directory entry and flush
//   ext_write_run  write consecutive directory entries in one write and flush
//   isvalch     is a byte in the CP/M (1) or host (2) filename class
//   reccount    records held by a loaded entry
//   search      find an entry key in the sorted table
//   sort        sort a block list ascending
//   fcbtostr    directory name bytes to "NAME.TYP"
//   strtofcb    "NAME.TYP" to 11 directory name bytes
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

// Geometry of the volume.
inline constexpr long SYS_BYTES = 32768; // system area, tracks 0 to 3
inline constexpr int REC_SIZE = 128;     // one CP/M record
inline constexpr int BLK_SIZE = 2048;    // one allocation block
inline constexpr int BLK_RECS = BLK_SIZE / REC_SIZE;
inline constexpr int NBLOCKS = 144;   // blocks 0 to 143; 0 is the directory
inline constexpr int NEXTENTS = 64;   // directory slots 0 to 63
inline constexpr int EXT_SIZE = 32;   // one directory entry
inline constexpr int EXT_BLOCKS = 16; // block numbers per entry
inline constexpr int KEY_SIZE = 13;   // user number, 11 name bytes, extent number
inline constexpr int NAME_KEY = 12;   // user number and 11 name bytes
inline constexpr int HEAD_SIZE = 16;  // the entry bytes kept in the table
inline constexpr unsigned char FREE_MARK = 0xE5;
inline constexpr long VOL_BYTES = SYS_BYTES + static_cast<long>(NBLOCKS) * BLK_SIZE;
inline constexpr int NAME_BUF = 32; // converted file names: at most 31 characters

typedef std::uint8_t block_t;  // block number within the volume
typedef std::uint8_t extent_t; // position of a directory entry

// One 32-byte CP/M 2.2 directory entry.
struct Dirent {
    std::uint8_t de_userno;    // user number; 0xE5 marks a free slot
    std::uint8_t de_fname[11]; // 8 name and 3 type bytes, space-filled; bit 7 of
                               // the type bytes: read-only, system, archive
    std::uint8_t de_extent;    // extent number of this entry within its file
    std::uint8_t res_13;       // reserved, written as 0
    std::uint8_t res_14;       // reserved, written as 0
    std::uint8_t de_reccnt;    // records in the entry's last logical extent, 0 to 128
    union {
        block_t de_short[16];     // 8-bit block numbers (this volume)
        std::uint16_t de_long[8]; // 16-bit block numbers (larger volumes)
    } dirab;                      // a 0 ends the list
};
typedef Dirent DIRENT;
static_assert(sizeof(DIRENT) == EXT_SIZE, "a directory entry is 32 bytes");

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

// 1 when c is in class t (1: CP/M filename, 2: host filename), else 0.
[[nodiscard]] int isvalch(unsigned char c, int t);

// Records held by the loaded entry at index: de_reccnt plus 128 for an odd
// extent number, at most 256.
[[nodiscard]] int reccount(int index);

// Bisection search of the first total positions of list for the 13-byte key
// at value. The position of the equal entry, or total + 1 when there is none.
[[nodiscard]] int search(std::uint8_t* const* list, int total, const std::uint8_t* value);

// Sorts the first total numbers of a block list ascending. Always 1.
int sort(block_t* list, int total);

// Name bytes in[1..11] (in[0] is the user number) to "NAME.TYP" in ot (at
// least 13 bytes). Returns ot.
char* fcbtostr(char* ot, const std::uint8_t* in);

// "NAME.TYP" to exactly 11 space-filled name bytes at ot. Returns ot.
std::uint8_t* strtofcb(std::uint8_t* ot, const char* in);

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
