// volume.h - the CP/M volume inside a PX-8 disk image, as a library: open an
// image, list, check, read, write, erase, rename and set the attributes of
// its files, build a new one. dyrexkit is its command line; any other program
// may open several volumes at once and show the results as it likes.
//
// How it works
// ------------
// An image file is a flat file of 128-byte records, 327,680 bytes for a full
// disk, or a D88 image of the same disk (image.h); open() recognises which,
// and every block and entry access finds the records in either. The first
// 32,768 bytes (tracks 0 to 3) are the system area, which a build fills with
// 0xE5 and nothing here touches again. The data area behind it holds 144
// allocation blocks of 2,048 bytes, numbered 0 to 143: block 0 is the
// directory (64 entries of 32 bytes), blocks 1 to 143 hold file data. Block
// numbers in directory entries are 8 bits wide (layout.h).
//
// One open image is one Volume record: the stream, its format and lock, the
// loaded-entry table and the maps. init() loads the directory once: every
// slot in use is copied into the table (the entry's 16-byte head in
// entries[i], its block list sorted ascending in blocks[i], the same numbers
// in the order the entry lists them, the order of the file's data, in
// order[i]), kept sorted by the entry key (user number, 11 name bytes,
// extent number). MAPS says which blocks and slots are free: every block a
// slot in use names is taken, also when the slot repeats another and is left
// out of the table. The operations work from that table and those maps; they
// reach the image only through blk_read/blk_write (one block) and
// ext_read/ext_write (one directory entry), which never go outside the
// volume. An operation that changes the directory loads it again itself.
//
// Nothing here prints or ends the process. Every operation returns an
// Outcome: ok, and the messages it has to tell, each a complete sentence with
// a severity, in the order they arose. A refused outcome failed before it
// touched anything (the file is missing, in use or no image). The caller
// shows the messages; dyrexkit prints them as they come.
//
// The debug level of a volume (dyrexkit's -x) adds trace messages and
// changes what is loaded and listed: 1 lists every entry, 3 adds the
// blocks of each, 6 traces entry I/O and loads erased slots with a valid
// first name byte, 9 traces block I/O and loads every slot, 12 stops
// reading and writing blocks (entries still move).
//
// Names (find): a plain name "NAME.TYP" finds the file stored under it, and,
// when there is none, the file whose name differs only in case (CP/M's
// command processor stores names in upper case). A name with "*" or "?" is a
// CP/M wildcard (names.h): "?" matches any one character, also the space
// that pads a name part, so "A?" matches "A" as well as "AB".
//
// Text (TextSource, TextSink, text_to_cpm, text_from_cpm): a host text ends
// its lines with LF; a CP/M text with CR LF and ends at its first Ctrl-Z,
// its last record filled with Ctrl-Z. The conversions work on bytes in
// memory, and on a Source or Sink as the bytes come.
//
// Several volumes may be open at once; each keeps the map of its D88 image
// (image.h) next to its stream.
//
// A write takes its bytes from a Source and a read gives them to a Sink,
// block by block, so that a large file never needs to be in memory whole:
// over memory (SpanSource, VectorSink) or over anything the caller reads
// or writes (dyrexkit's host files).
//
// Index:
//   Severity, Message, Outcome   what an operation reports
//   Volume                       one open image
//   open / attach / init / close open an image, load its directory, close it
//   size_check                   a flat image shorter than a whole disk
//   create / build               a new volume in a file or on a stream
//   check                        the directory's problems, as fsck.cpm sees them
//   list / totals                the files and the space (the D88 header is
//                                in Volume: disk_name, write_protected)
//   find                         the keys of the files a name stands for
//   Sink / VectorSink / TextSink the bytes a read gives
//   read_file                    a file's bytes into memory or a sink
//   Source / SpanSource / TextSource  the bytes a write takes
//   write_file                   bytes as a new file (or a replacement)
//   erase / rename / set_attributes  directory changes of one file
//   blk_read / blk_write / ext_read / ext_write / ext_write_run  the access layer
//   reccount / search / sort     helpers on the table
//   text_to_cpm / text_from_cpm  text mode
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "names.h"

#if defined(__MINGW32__)
#define VOL_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define VOL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

struct D88map; // image.h

namespace vol {

inline constexpr std::uint8_t CPM_EOF = 0x1A; // Ctrl-Z, the end of a CP/M text

// Allocation maps built by init and kept up to date by the writes.
struct Maps {
    std::uint8_t freeblk[NBLOCKS];  // 1: block free; block 0 is always 0
    std::uint8_t freeext[NEXTENTS]; // 1: slot free (not taken in by init)
    std::uint8_t duplext[NEXTENTS]; // 1: slot repeats an entry already loaded
};
typedef Maps MAPS;

enum class Severity {
    trace,   // the debug level's view of the I/O
    info,    // what is being done, what was done
    warning, // done, but something was left out or could not be made sure
    error,   // what failed
};

struct Message {
    Severity severity;
    std::string text; // one complete sentence, without the line end
};

// What an operation tells: whether it succeeded and its messages.
struct Outcome {
    bool ok = true;
    bool refused = false; // failed before anything was touched
    std::vector<Message> messages;

    // Adds a message made like printf's.
    void say(Severity severity, const char* format, ...) VOL_PRINTF(3, 4);
    // Adds an error message and marks the outcome failed; returns false.
    bool fail(const char* format, ...) VOL_PRINTF(2, 3);
    // Takes the messages of another outcome, and its failure.
    void take(Outcome&& other);
};

enum class Access { read, write };

// One open image. Not copyable and not movable: the table points into its
// own storage.
struct Volume {
    Volume();
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    std::FILE* fp = nullptr; // the image, open while the volume is
    std::string name;        // the image's name, as given
    int format = 0;          // IMG_FLAT or IMG_D88 (image.h)
    std::unique_ptr<D88map> d88; // a D88 image's map; null for a flat image
    bool writable = false;
    int debug = 0; // the debug level

    // The loaded-entry table: count positions in use.
    std::uint8_t* entries[NEXTENTS];
    block_t* blocks[NEXTENTS];
    block_t* order[NEXTENTS];
    int count = 0;
    MAPS maps{};

    // A D88 image's header.
    std::string disk_name;
    bool write_protected = false;

    // Storage behind the table.
    std::array<std::uint8_t, NEXTENTS * HEAD_SIZE> dfnbuff{};
    std::array<block_t, NEXTENTS * NBLOCKS> dabbuff{};
    std::array<block_t, NEXTENTS * EXT_BLOCKS> ordbuff{};
    std::array<block_t, NEXTENTS * EXT_BLOCKS> repeated{}; // lists of repeated slots
};

// Opens the image name for reading or writing, holds it (shared for reading,
// exclusive for writing, so that no image changes under a drive server that
// serves it) and loads its directory. Refused when the file is missing,
// cannot be opened, is in use or holds no directory; a lock that cannot be
// taken at all is a warning.
[[nodiscard]] Outcome open(Volume& v, const std::string& name, Access access);
// The first half of open: the file and its lock, nothing loaded.
[[nodiscard]] Outcome attach(Volume& v, const std::string& name, Access access);
// Loads the directory into the table and builds the maps (again). Refused
// when the image is shorter than its directory or a D88 image is refused or
// lacks the directory's sectors.
[[nodiscard]] Outcome init(Volume& v);
// A warning when the image is a flat file shorter than a whole disk, with
// how to make it whole; no message otherwise.
[[nodiscard]] Outcome size_check(const Volume& v);
// Flushes and closes the image (the destructor closes it too). Fails when
// the last data could not be written.
Outcome close(Volume& v);

// A new volume.
struct BuildOptions {
    bool d88 = false;       // a D88 image, else flat
    std::string disk_name;  // the D88 disk name
    int samples = 0;        // debug level: 3 and 6 add sample entries
    bool overwrite = false; // an existing file may be replaced
};
// Writes a whole new volume on fp (open for writing, at its start); name
// names it in the messages. Fails at the first short write.
[[nodiscard]] Outcome build(std::FILE* fp, const std::string& name, const BuildOptions& options);
// Makes the file name a new volume; refused when it exists (unless
// options.overwrite) or another program holds it.
[[nodiscard]] Outcome create(const std::string& name, const BuildOptions& options);

// The directory's problems: repeated entries, user areas over 15, bad name
// characters, blocks outside the volume, blocks claimed twice within an entry
// or by two entries, record counts larger than the entry's blocks hold, and
// extents missing between a file's entries. ok only when it found none;
// *found (may be null) gets a non-zero set of bits for the kinds found, and
// stays 0 when the check could not run to its end.
[[nodiscard]] Outcome check(Volume& v, unsigned* found = nullptr);

// One line of the listing: a file (or, from debug level 1, an entry).
struct FileInfo {
    int user = 0;
    std::string name; // as shown: NAME.TYP, control bytes as '?'
    int extents = 0;  // entries of the file (the extent number from level 1)
    long records = 0;
    long size_kb = 0; // kilobytes of whole blocks the records fill
    bool read_only = false, system = false, archive = false;
    std::vector<int> blocks; // from debug level 3: the entry's blocks
    [[nodiscard]] long bytes() const { return records * REC_SIZE; }
};
struct Totals {
    int files = 0;
    long used_kb = 0, free_kb = 0;
    int free_entries = 0;
};
// The files of user area user (every area when user < 0), in key order.
[[nodiscard]] std::vector<FileInfo> list(const Volume& v, int user);
// The totals of those files and the free space of the volume.
[[nodiscard]] Totals totals(const Volume& v, int user);

using Key = std::array<std::uint8_t, NAME_KEY>; // user number, 11 name bytes
// The keys of the files that name stands for in user area user, one per
// file, in directory order. None when no file matches.
[[nodiscard]] std::vector<Key> find(const Volume& v, const std::string& name, int user);

// Where the bytes of a file read go. Each call adds its own message to out
// when it fails.
struct Sink {
    virtual ~Sink() = default;
    // The file was found: its first bytes follow.
    [[nodiscard]] virtual bool begin(Outcome& /*out*/) { return true; }
    [[nodiscard]] virtual bool put(const std::uint8_t* data, std::size_t size, Outcome& out) = 0;
    // All bytes are given.
    [[nodiscard]] virtual bool end(Outcome& /*out*/) { return true; }
    // No more bytes are wanted (a text has ended): the read stops.
    [[nodiscard]] virtual bool done() const { return false; }
};

struct VectorSink final : Sink {
    std::vector<std::uint8_t>& data;
    explicit VectorSink(std::vector<std::uint8_t>& d) : data(d) {}
    bool put(const std::uint8_t* bytes, std::size_t size, Outcome& out) override;
};

// CP/M text to host text for another sink, converted as it comes: up to
// the first Ctrl-Z, CR LF as LF.
struct TextSink final : Sink {
    Sink& host;
    bool held_cr = false; // a CR waits for the byte after it
    bool ended = false;   // a Ctrl-Z has been met: the rest is not text
    explicit TextSink(Sink& h) : host(h) {}
    bool begin(Outcome& out) override { return host.begin(out); }
    bool put(const std::uint8_t* bytes, std::size_t size, Outcome& out) override;
    bool end(Outcome& out) override;
    [[nodiscard]] bool done() const override { return ended; }
};

// Reads the file of key into sink (as host text from CP/M text under
// text). shown names it in the messages. Fails when no entry has the key
// (before the sink begins), a block cannot be read or the sink fails.
[[nodiscard]] Outcome read_file(Volume& v, const Key& key, const std::string& shown, Sink& sink,
                                bool text);
// The same into memory.
[[nodiscard]] Outcome read_file(Volume& v, const Key& key, const std::string& shown,
                                std::vector<std::uint8_t>& data, bool text);

// Where the bytes of a file to write come from.
struct Source {
    virtual ~Source() = default;
    // Puts up to room bytes at buf and says how many in *got (0: the end).
    // false when reading failed; why() then says why.
    [[nodiscard]] virtual bool next(std::uint8_t* buf, std::size_t room, std::size_t* got) = 0;
    // The bytes still to come when known (a lower bound), else -1.
    [[nodiscard]] virtual long long size() const { return -1; }
    [[nodiscard]] virtual std::string why() const { return {}; }
};

// The bytes of a buffer in memory, which must outlive the source.
struct SpanSource final : Source {
    const std::uint8_t* data;
    std::size_t left;
    SpanSource(const std::uint8_t* d, std::size_t n) : data(d), left(n) {}
    explicit SpanSource(const std::vector<std::uint8_t>& v) : data(v.data()), left(v.size()) {}
    bool next(std::uint8_t* buf, std::size_t room, std::size_t* got) override;
    [[nodiscard]] long long size() const override { return static_cast<long long>(left); }
};

// Host text from another source as CP/M text, converted as it comes. Its
// size is that of the host text: CP/M text is never shorter, up to a Ctrl-Z.
struct TextSource final : Source {
    Source& host;
    std::uint8_t raw[1024]; // host bytes read and not yet converted
    std::size_t len = 0, pos = 0;
    bool after_cr = false;   // the last host byte taken was a CR
    bool pending_lf = false; // the LF of a CR LF made from a lone LF is still due
    bool ended = false;      // the host text has ended (its end or a Ctrl-Z)
    bool marked = false;     // the Ctrl-Z after the text has been given out
    bool failed = false;
    unsigned long long total = 0; // bytes given out so far
    explicit TextSource(Source& h) : host(h) {}
    bool next(std::uint8_t* buf, std::size_t room, std::size_t* got) override;
    [[nodiscard]] long long size() const override { return host.size(); }
    [[nodiscard]] std::string why() const override { return host.why(); }
};

// A new file.
struct WriteRequest {
    std::string shown;  // the host file's name as the user gave it
    std::string cpm;    // the CP/M name wanted; empty: made from shown's base name
    int user = 0;
    bool text = false;    // convert host text to CP/M text
    bool replace = false; // an existing file of that name is replaced
};
// Writes the bytes of source (as CP/M text from host text under
// request.text) as a new file: its blocks first, then all of its entries in
// one write of the directory (with a replaced file's entries freed in the
// same write), undone when that write fails; so the volume holds either the
// whole new file or still the old state. A source whose size is known and
// too large is refused before a block is written. The directory is loaded
// again.
[[nodiscard]] Outcome write_file(Volume& v, Source& source, const WriteRequest& request);
// The same for bytes in memory.
[[nodiscard]] Outcome write_file(Volume& v, const std::vector<std::uint8_t>& data,
                                 const WriteRequest& request);

// Erases the file of key: every entry gets the free mark as its user number.
[[nodiscard]] Outcome erase(Volume& v, const Key& key, const std::string& shown);
// Gives the file of key the name to (NAME.TYP, same user area); refused when
// a file of that name exists.
[[nodiscard]] Outcome rename(Volume& v, const Key& key, const std::string& to);
struct Attributes {
    bool read_only = false, system = false, archive = false;
};
// Sets the read-only, system and archive bits of every entry of the file.
[[nodiscard]] Outcome set_attributes(Volume& v, const Key& key, const Attributes& attributes);

// The access layer. true on success; false after one error message
// ("Cannot seek ...", "Cannot read/write CP/M block/extent ...", with the
// reason for a D88 image). A number outside the volume fails as a transfer
// past its end would.
[[nodiscard]] bool blk_read(Volume& v, std::uint8_t* data, int block, Outcome& out);
[[nodiscard]] bool blk_write(Volume& v, const std::uint8_t* data, int block, Outcome& out);
[[nodiscard]] bool ext_read(Volume& v, std::uint8_t* data, int extent, Outcome& out);
[[nodiscard]] bool ext_write(Volume& v, const std::uint8_t* data, int extent, Outcome& out);
// count entries into slots first to first + count - 1 with one write call.
[[nodiscard]] bool ext_write_run(Volume& v, const std::uint8_t* data, int first, int count,
                                 Outcome& out);

// Records held by the loaded entry at index: de_reccnt plus 128 for an odd
// extent number, at most 256.
[[nodiscard]] int reccount(const Volume& v, int index);
// Bisection search of the first total positions of list for the 13-byte key
// at value: the position of the equal entry, or total + 1 when there is none.
[[nodiscard]] int search(std::uint8_t* const* list, int total, const std::uint8_t* value);
// Sorts the first total numbers of a block list ascending.
void sort(block_t* list, int total);

// Host text to CP/M text; the host text ends at its first Ctrl-Z.
[[nodiscard]] std::vector<std::uint8_t> text_to_cpm(const std::vector<std::uint8_t>& host);
// CP/M text to host text: up to the first Ctrl-Z, CR LF as LF.
[[nodiscard]] std::vector<std::uint8_t> text_from_cpm(const std::vector<std::uint8_t>& cpm);

} // namespace vol
