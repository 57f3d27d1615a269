// fold.h - inside the folder drive (folder.h): the record of one drive and
// the routines its parts share.
//
// A drive keeps the volume (327,680 bytes), what the PX-8 wrote into it, and
// the files as the folder last took them (FoldFile): each CP/M file with its
// entries and the host file that holds it, with that file's size and
// fingerprint when the drive last read or wrote it. fv_seen lists every
// served file of the folder as the drive last saw or wrote it, to tell at a
// RESET whether the host changed the folder.
//
// Index:
//   vol_build   build the volume and the file table from the folder
//   vol_sync    compare the directory with the file table and apply it
//   vol_locked  does a block belong to a file the host holds read-only
//   cpm_files   the files of a directory: entries grouped by name
//   host_name   the host name a new CP/M file gets
//   file_data   the bytes of a file as its entries hold them
//   text_form   how a host file is served: its bytes, or converted as text
//   to_volume   a host file's bytes as the volume serves them
//   saved_form  how the PX-8's data of a file reach the folder
//   to_host     the PX-8's data of a file as the folder takes them
//   say         a message naming the drive
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "image.h"
#include "layout.h"

// One directory entry of a file, as far as its data go.
struct CpmExt {
    std::uint8_t extent;
    std::uint8_t reccnt;
    std::array<block_t, EXT_BLOCKS> blocks; // a 0 ends the list
    int slot;                               // directory slot it was found in
};

// A CP/M file: its key and its entries, sorted by extent number.
struct CpmFile {
    std::array<std::uint8_t, NAME_KEY> key; // user number, 11 name bytes, bit 7 clear
    int count;
    std::array<CpmExt, NEXTENTS> ext;
};

// How a host file's bytes stand to the CP/M file the drive serves: the same
// bytes (binary files, and text that cannot go both ways unchanged), or
// text whose lines end in LF on the host and in CR LF in CP/M, or text whose
// lines end in CR LF on both sides; text ends in a Ctrl-Z in CP/M only.
enum class TextForm { none, lf, crlf };

// A CP/M file as the folder last took it.
struct FoldFile {
    CpmFile cpm;
    std::string host;    // its name in the folder
    std::uintmax_t size; // the host file's size and fingerprint then
    std::uint64_t hash;
    bool readonly = false; // its owner took away the right to write it
    TextForm form = TextForm::none;
    bool saved = false; // the host file holds what the PX-8 saved in this run
    // The name it had before the PX-8 renamed it, as long as its data did
    // not change since: a disk COPY writes a directory whose entries match
    // the old files' under new names, then the new data, so the first change
    // after a rename puts the old copy aside under its old name.
    std::string was;
};

// Records of the file table: the directory's files, and those that went
// from it while the PX-8 was still busy with them.
inline constexpr int FOLD_FILES = 2 * NEXTENTS;

// A recovery copy of a file the folder refused, in the state folder.
struct Recovered {
    std::array<std::uint8_t, NAME_KEY> key;
    std::string name; // in the recovery folder
    std::string path; // as messages show it
    std::uint64_t hash;
};

// A file the PX-8 erased in this run: its key, its folder name and form.
struct Gone {
    std::array<std::uint8_t, NAME_KEY> key;
    std::string host;
    TextForm form;
};

struct FoldVol {
    std::FILE* fv_fp = nullptr; // the stream that holds the folder's lock
    int fv_writable = 0;
    int fv_verbose = 0;
    int fv_text = 0; // text files are converted (text_form)
    char fv_letter = 'd';
    std::string fv_path;
    std::array<std::uint8_t, DISK_BYTES> fv_disk;
    std::array<std::uint8_t, DISK_RECORDS> fv_wrote; // record written by the PX-8
    std::array<std::uint8_t, NBLOCKS> fv_dirty;     // block written since its file was saved
    int fv_waiting = 0;                             // files waiting for their data
    int fv_nfiles = 0;
    std::array<FoldFile, FOLD_FILES> fv_files;
    std::vector<Seen> fv_seen;
    // Files the PX-8 erased in this run, by key: a file of that CP/M name
    // saved later gets the folder name back (as PIP's NAME.$$$, renamed).
    std::vector<Gone> fv_gone;
    std::vector<Recovered> fv_recovered; // in this run
    std::vector<std::string>* fv_said = nullptr; // set: messages go here, not to standard output
};

// Synchronisation points: after a write of the directory, after a data write
// while a file waits for its data, at WRITEHST, and at the end (of the run,
// and before the folder is read again at RESET or CHANGE).
enum class SyncPoint { write, data, flush, end };

// Builds the volume and the file table from the folder's files, printing
// those left out. 1, or -1 when the folder cannot be listed (the volume is
// then empty).
int vol_build(FoldVol& v);

// Brings the folder in line with the directory as the point allows. 1, or
// -1 when a change could not be saved (said; it stays pending).
int vol_sync(FoldVol& v, SyncPoint point);

// True when block belongs to a file whose host file is read-only: the PX-8
// may not write into it.
[[nodiscard]] bool vol_locked(const FoldVol& v, int block);

// The files of the directory block dir (2,048 bytes); entries with a user
// number above 31 (free slots among them) belong to no file.
int cpm_files(const std::uint8_t* dir, std::array<CpmFile, NEXTENTS>& files);

// The folder name of a CP/M file that has none yet: its name and type with
// every character a host name may not hold turned into X.
std::string host_name(const std::uint8_t* key);

// "NAME.TYP" of a key, as messages show it.
std::string cpm_shown(const std::uint8_t* key);

// The records a file's entries hold, in extent order, each entry's blocks in
// the order it lists them.
std::vector<std::uint8_t> file_data(const FoldVol& v, const CpmFile& f);

// The form in which the host file `data` of the CP/M file key is served:
// text only with fv_text, for a name of a text type (TXT, DOC, ASM, BAS ...)
// and for bytes that come back unchanged from CP/M (no NUL, no Ctrl-Z).
[[nodiscard]] TextForm text_form(const FoldVol& v, const std::uint8_t* key,
                                 const std::vector<std::uint8_t>& data);

// The bytes of the host file `data`, served in form `form`, as the volume
// holds them (text up to a whole record, ending in Ctrl-Z).
std::vector<std::uint8_t> to_volume(TextForm form, const std::vector<std::uint8_t>& data);

// The form in which the PX-8's data of the CP/M file key reach the folder:
// the form `was` of its host file, or for a new one text when fv_text and
// the name are of text; none unless the data are a CP/M text (no NUL, its
// first Ctrl-Z in the last record) that the folder's copy gives back as it is.
[[nodiscard]] TextForm saved_form(const FoldVol& v, const std::uint8_t* key, TextForm was,
                                  const std::vector<std::uint8_t>& data);

// The PX-8's data as the folder takes them in form `form`.
std::vector<std::uint8_t> to_host(TextForm form, const std::vector<std::uint8_t>& data);

// Prints "Drive d: " and the text on standard output (or adds "The folder
// drive " and the text to fv_said).
[[gnu::format(printf, 2, 3)]] void say(const FoldVol& v, const char* format, ...);
