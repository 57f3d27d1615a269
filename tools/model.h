// px8sim's model of the disk images, and the answers it therefore expects.
//
// How it works: for every drive named with --image, the model holds a copy
// of the image file's bytes as they were when the run began, and whether the
// drive is write-protected. Each request is checked against the answer the
// model predicts (or against an explicit expectation), and each answer that
// was as expected is applied: an acknowledged WRITE changes the record, COPY
// copies d: onto e: (f: onto g:), FORMAT fills a drive with 0xE5. At the end
// the image files must hold exactly what the model holds.
//
// What the server does, in the model's terms: record n = track x 64 + sector
// lies at byte (n - 1) x 128 of a flat image; record 0 and records beyond the
// end of a file cannot be read (ERR_READ, 0xE5 bytes); writing beyond the
// end grows the file; COPY copies records 1 to 2560 that can be read from
// the source and written to the target, and a track with a record that
// cannot reports ERR_WRITE; FORMAT writes 0xE5 over records 1 to 2560,
// growing a short file to 327,680 bytes.
//
// A D88 image (image.h) keeps each record in the data of its sector, at the
// offset the image layer's map gives; the model holds the whole file and
// changes only those bytes. A record whose sector is missing, or beyond
// record 2560, can be neither read (ERR_READ) nor written (ERR_WRITE, also
// in COPY and FORMAT), and the file never changes its length or structure.
// The write-protection flag of a D88 image makes the drive write-protected
// in the model, as dyrex serves it.
//
// Index:
//   model_load       read an image file into a drive of the model; 1 or -1
//   model_drive      drive index 0..3 (d: to g:) of a unit and drive code, or -1
//   model_expect     the expected answer of a request
//   model_check      compare an answer with the expectation; failures listed
//   model_apply      apply an answer that was as expected
//   model_compare_file  compare an image file with the model; 1 same, -1 not
#pragma once

#include <array>
#include <string>
#include <vector>

#include "px8.h"
#include "wire.h"

namespace px8sim {

struct ModelDrive {
    bool known = false;
    bool write_protected = false;
    std::string path;
    Bytes bytes;                      // the whole file
    std::vector<std::uint32_t> where; // D88: record n's offset at [n - 1], 0 missing; flat: empty
};

struct Model {
    std::array<ModelDrive, 4> drives;
};

// What a request must bring back. code -1 accepts any result code.
struct Expect {
    bool unanswered = false; // the selection goes unanswered
    int code = RC_OK;
    bool check_data = false; // READ: the record must equal data
    Record data{};
    bool track_messages = false;  // COPY, FORMAT: 40 track messages ...
    std::vector<int> track_codes; // ... with these codes
    int final_hi = 0;             // COPY, FORMAT without track messages
};

// Explicit parts of an expectation, from a script word.
struct ExpectWords {
    bool given = false; // expect= was given
    bool unanswered = false;
    bool any = false;
    int code = RC_OK;
    bool has_data = false;
    Record data{};
};

[[nodiscard]] int model_load(Model& model, int drive, const std::string& path, std::string& why);
int model_drive(std::uint8_t unit, std::uint8_t drive_code);
Expect model_expect(const Model& model, const Request& request, const ExpectWords& words);
std::vector<std::string> model_check(const Expect& expect, const Answer& answer,
                                     const Request& request);
void model_apply(Model& model, const Request& request, const Answer& answer);
[[nodiscard]] int model_compare_file(const ModelDrive& drive, std::string& why);

} // namespace px8sim
