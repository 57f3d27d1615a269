// px8sim's model of the disk images (see model.h).
#include "model.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "image.h"

namespace px8sim {

int model_load(Model& model, int drive, const std::string& path, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "Cannot open the image file " + path + ".";
        return -1;
    }
    ModelDrive& d = model.drives[static_cast<size_t>(drive)];
    // The whole file is held in memory. Later requests change this copy alone, and
    // model_compare_file sets it against the file on disk.
    d.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    d.path = path;
    // An empty `where` is what marks a flat image for the record helpers below, so entries left
    // from an earlier load must go.
    d.where.clear();
    // The format, and for a D88 image where its records lie, as dyrex finds them.
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    char reason[160] = "";
    auto map = std::make_unique<D88MAP>();
    const int format = fp != nullptr ? img_scan(fp, map.get(), reason, sizeof reason) : -1;
    if (format == IMG_D88) {
        d.where.assign(std::begin(map->dm_where), std::end(map->dm_where));
        // Protection can only be added here: a flag set before the load stays set even if the
        // image itself is not protected.
        d.write_protected = d.write_protected || map->dm_protected != 0;
    }
    if (fp != nullptr)
        std::fclose(fp);
    if (format == -1) {
        why = "The image file " + path + " is " + reason + ".";
        return -1;
    }
    d.known = true;
    return 1;
}

// Gives the index into model.drives, or -1 for an address that names no drive. Drives 1 and 2 of
// WIRE_FDD1 are 0 and 1. Those of WIRE_FDD2 must come out as 2 and 3 to agree with `unit_first`
// below, which relies on the two unit codes being consecutive.
int model_drive(std::uint8_t unit, std::uint8_t drive_code) {
    if ((unit != WIRE_FDD1 && unit != WIRE_FDD2) || (drive_code != 1 && drive_code != 2))
        return -1;
    return (unit - WIRE_FDD1) * 2 + drive_code - 1;
}

// Records count from 1 across the disk, 64 to a track: track 0 sector 1 is record 1, and track 2
// sector 5 is 2 * 64 + 5 = 133. Track 0 sector 0 gives 0, which is no record, so the helpers below
// refuse it.
static long record_number(const Request& r) {
    return r.track * 64L + r.sector;
}

// 1 when record n can be read: it lies wholly inside a flat file, or its
// sector is in a D88 image.
static bool has_record(const ModelDrive& d, long n) {
    // The range test must come before the lookup, as n - 1 is the index. An offset of 0 marks a
    // sector that the image lacks.
    if (!d.where.empty())
        return n >= 1 && n <= DISK_RECORDS && d.where[static_cast<size_t>(n - 1)] != 0;
    // Record n ends at byte n * RECORD_SIZE, so a partial record at the end of the file does not
    // count: a file two and a half records long has records 1 and 2 only.
    return n >= 1 && n * RECORD_SIZE <= static_cast<long>(d.bytes.size());
}

// 1 when record n can be written: any record but 0 of a flat file (which
// grows), only those that are there in a D88 image.
static bool takes_record(const ModelDrive& d, long n) {
    return d.where.empty() ? n >= 1 : has_record(d, n);
}

// Where record n (one it has, or one it takes) starts in the file.
static size_t record_at(const ModelDrive& d, long n) {
    return d.where.empty() ? static_cast<size_t>(n - 1) * RECORD_SIZE
                           : static_cast<size_t>(d.where[static_cast<size_t>(n - 1)]);
}

// Writes record n from `from`, growing a flat file to take it.
static void put_record(ModelDrive& d, long n, const std::uint8_t* from) {
    const size_t at = record_at(d, n);
    // The gap is filled with zeros. Writing record 5 to a flat file of two records also creates 3
    // and 4, which has_record then reports as readable.
    if (d.bytes.size() < at + RECORD_SIZE)
        d.bytes.resize(at + RECORD_SIZE, 0);
    std::copy_n(from, RECORD_SIZE, d.bytes.begin() + static_cast<long>(at));
}

// Null means that the model can say nothing about the drive, either because the address is bad or
// because no image was loaded. Callers test for it before each use.
static const ModelDrive* known_drive(const Model& model, int index) {
    if (index < 0 || !model.drives[static_cast<size_t>(index)].known)
        return nullptr;
    return &model.drives[static_cast<size_t>(index)];
}

// Works out the answer in two steps: first from the state of the drives, then from `words`, which
// override that result. The model is only read; model_apply makes the changes once the answer is
// in. Where a drive is unknown, the fields keep the values that Expect starts with.
Expect model_expect(const Model& model, const Request& request, const ExpectWords& words) {
    Expect e;
    e.unanswered = request.expect_unanswered;
    const int unit_first = request.unit == WIRE_FDD2 ? 2 : 0;
    const ModelDrive* drive = known_drive(model, model_drive(request.unit, request.drive));
    switch (request.function) {
    case FN_READ: {
        const long n = record_number(request);
        if (drive) {
            e.check_data = true;
            if (has_record(*drive, n)) {
                e.code = RC_OK;
                std::copy_n(drive->bytes.begin() + static_cast<long>(record_at(*drive, n)),
                            RECORD_SIZE, e.data.begin());
            } else {
                // A failed read is still expected to carry a full record, filled with 0xE5, so the
                // data is checked in this case too.
                e.code = RC_READ;
                e.data.fill(0xE5);
            }
        }
        break;
    }
    case FN_WRITE:
        // Protection is tested first, so a protected drive gives RC_WRITEP even for a record it
        // could not take.
        if (drive)
            e.code = drive->write_protected                          ? RC_WRITEP
                     : !takes_record(*drive, record_number(request)) ? RC_WRITE
                                                                     : RC_OK;
        break;
    case FN_WRITEHST: {
        const ModelDrive* second = known_drive(model, unit_first + 1);
        // Either drive of the unit being protected is enough, and the code is RC_WRITE here, not
        // the RC_WRITEP of FN_WRITE.
        if (second && second->write_protected)
            e.code = RC_WRITE;
        if (const ModelDrive* first = known_drive(model, unit_first);
            first && first->write_protected)
            e.code = RC_WRITE;
        break;
    }
    case FN_COPY:
    case FN_FORMAT: {
        // COPY runs from the first drive of the unit to the second, whatever drive the request
        // names. FORMAT works on the named drive.
        const ModelDrive* target =
            request.function == FN_COPY ? known_drive(model, unit_first + 1) : drive;
        // A protected target ends the request with a single result, so this leaves before any
        // track messages are set up.
        if (target && target->write_protected) {
            e.code = RC_WRITEP;
            break;
        }
        e.track_messages = true;
        e.track_codes.assign(TRACKS, RC_OK);
        // A track message reports ERR_WRITE when any of the track's records
        // could not be read from the source (COPY) or written to the target.
        const ModelDrive* source = known_drive(model, unit_first);
        // Track t holds records t * 64 + 1 to t * 64 + 64, so track 2 is 129 to 192. One bad
        // record is enough to mark the whole track.
        for (int t = 0; t < TRACKS; ++t)
            for (long n = t * 64L + 1; n <= t * 64L + 64; ++n)
                if ((request.function == FN_COPY && source && !has_record(*source, n)) ||
                    (target && !takes_record(*target, n)))
                    e.track_codes[static_cast<size_t>(t)] = RC_WRITE;
        break;
    }
    default:
        break;
    }
    if (words.given) {
        if (words.unanswered) {
            e.unanswered = true;
        } else if (words.any) {
            // -1 stands for any code: model_check then skips the comparison of codes.
            e.code = -1;
            e.track_messages = false;
        } else {
            e.code = words.code;
            if (request.function == FN_COPY || request.function == FN_FORMAT) {
                // Success of a whole-disk function shows as a full set of track messages, any
                // other code as one closing result.
                e.track_messages = words.code == RC_OK;
                // Track codes worked out above are kept. They are missing when a protected target
                // cut that step short, and model_check indexes all TRACKS of them.
                if (e.track_messages && e.track_codes.size() != TRACKS)
                    e.track_codes.assign(TRACKS, RC_OK);
                e.final_hi = words.code == RC_WRITE ? 0xFF : 0;
            }
            if (request.function == FN_READ && words.code != RC_OK) {
                e.check_data = true;
                e.data.fill(0xE5);
            }
        }
    }
    // This comes last so that data given in the words replaces both the record from the model and
    // the 0xE5 filling.
    if (words.has_data) {
        e.check_data = true;
        e.data = words.data;
    }
    return e;
}

// Returns one text for each mismatch; an empty list means that the answer is as expected. A failed
// exchange or an expected silence ends the check early, since there is then no result to compare.
std::vector<std::string> model_check(const Expect& e, const Answer& a, const Request& request) {
    std::vector<std::string> failures = a.violations;
    char text[200];
    if (!a.failure.empty()) {
        failures.push_back(a.failure);
        return failures;
    }
    if (e.unanswered) {
        if (a.selected)
            failures.emplace_back("the selection was acknowledged; it should go unanswered");
        return failures;
    }
    const bool whole_disk = request.function == FN_COPY || request.function == FN_FORMAT;
    if (whole_disk && e.code != -1) {
        if (e.track_messages) {
            // The count is settled before the codes are compared, because the loop below indexes
            // a.track_codes up to TRACKS - 1.
            if (a.final_result || a.track_codes.size() != TRACKS) {
                std::snprintf(text, sizeof text,
                              "expected 40 track messages, got %zu%s (last: HI_TRK 0x%02x "
                              "LO_TRK 0x%02x, %s)",
                              a.track_codes.size(), a.final_result ? " and a closing result" : "",
                              a.hi & 0xFF, a.lo & 0xFF, wire_result_name(a.code));
                failures.emplace_back(text);
            } else {
                for (int t = 0; t < TRACKS; ++t)
                    if (a.track_codes[static_cast<size_t>(t)] !=
                        e.track_codes[static_cast<size_t>(t)]) {
                        std::snprintf(text, sizeof text, "track message %d reports %s, expected %s",
                                      t, wire_result_name(a.track_codes[static_cast<size_t>(t)]),
                                      wire_result_name(e.track_codes[static_cast<size_t>(t)]));
                        failures.emplace_back(text);
                    }
            }
        } else if (!a.final_result || a.code != e.code || a.hi != e.final_hi ||
                   a.lo != e.final_hi) {
            // final_hi serves for both HI_TRK and LO_TRK, which are expected to be equal in a
            // closing result.
            std::snprintf(text, sizeof text,
                          "expected one result with HI_TRK 0x%02x LO_TRK 0x%02x and %s, got %zu "
                          "track messages%s (HI_TRK 0x%02x LO_TRK 0x%02x, %s)",
                          e.final_hi, e.final_hi, wire_result_name(e.code), a.track_codes.size(),
                          a.final_result ? " and a result" : "", a.hi & 0xFF, a.lo & 0xFF,
                          wire_result_name(a.code));
            failures.emplace_back(text);
        }
        return failures;
    }
    if (e.code != -1 && a.code != e.code) {
        std::snprintf(text, sizeof text, "expected %s (0x%02x), got %s (0x%02x)",
                      wire_result_name(e.code), e.code, wire_result_name(a.code), a.code & 0xFF);
        failures.emplace_back(text);
    }
    if (request.function == FN_READ && e.check_data && a.data != e.data) {
        size_t at = 0;
        while (at < RECORD_SIZE && a.data[at] == e.data[at])
            ++at;
        std::snprintf(text, sizeof text,
                      "the record differs from the expected one at byte %zu (0x%02x, expected "
                      "0x%02x)",
                      at, a.data[at], e.data[at]);
        failures.emplace_back(text);
    }
    return failures;
}

// Carries an acknowledged request over to the images in memory. Functions without a case here,
// FN_READ and FN_WRITEHST among them, leave the model as it is.
void model_apply(Model& model, const Request& request, const Answer& answer) {
    const int unit_first = request.unit == WIRE_FDD2 ? 2 : 0;
    switch (request.function) {
    case FN_WRITE: {
        const int index = model_drive(request.unit, request.drive);
        const long n = record_number(request);
        if (index < 0 || answer.code != RC_OK || n == 0)
            return;
        ModelDrive& d = model.drives[static_cast<size_t>(index)];
        if (!d.known || !takes_record(d, n))
            return;
        put_record(d, n, request.data.data());
        return;
    }
    case FN_FORMAT: {
        const int index = model_drive(request.unit, request.drive);
        // A full set of track messages is the sign that the format ran; the codes in them are not
        // looked at.
        if (index < 0 || answer.track_codes.size() != TRACKS)
            return;
        ModelDrive& d = model.drives[static_cast<size_t>(index)];
        if (!d.known)
            return;
        Record formatted;
        formatted.fill(0xE5);
        // A flat image grows to DISK_RECORDS records if it was shorter, while a D88 image has only
        // its existing sectors filled.
        for (long n = 1; n <= DISK_RECORDS; ++n)
            if (takes_record(d, n))
                put_record(d, n, formatted.data());
        return;
    }
    case FN_COPY: {
        if (answer.track_codes.size() != TRACKS)
            return;
        const ModelDrive& src = model.drives[static_cast<size_t>(unit_first)];
        ModelDrive& dst = model.drives[static_cast<size_t>(unit_first + 1)];
        if (!src.known || !dst.known)
            return;
        // Records that the source lacks are skipped, so the target keeps its old contents there.
        // Source and target are different drives, so growing the target does not move the bytes
        // being copied.
        for (long n = 1; n <= DISK_RECORDS; ++n)
            if (has_record(src, n) && takes_record(dst, n))
                put_record(dst, n, src.bytes.data() + record_at(src, n));
        return;
    }
    default:
        return;
    }
}

// Returns 1 when the file on disk equals the copy in memory byte for byte, otherwise -1 with the
// first difference in `why`.
int model_compare_file(const ModelDrive& drive, std::string& why) {
    std::ifstream in(drive.path, std::ios::binary);
    if (!in) {
        why = "Cannot open the image file " + drive.path + ".";
        return -1;
    }
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    char text[240];
    // The shared length is compared first, so a wrong byte is reported ahead of a wrong size.
    const size_t common = std::min(file.size(), drive.bytes.size());
    for (size_t i = 0; i < common; ++i)
        if (file[i] != drive.bytes[i]) {
            // The record number is the position in the file, counted from 1. It matches the
            // numbering above for a flat image, but not for a D88 image, whose records lie where
            // `where` puts them.
            std::snprintf(text, sizeof text,
                          "%s: byte %zu (record %zu) is 0x%02x where the acknowledged requests "
                          "put 0x%02x.",
                          drive.path.c_str(), i, i / RECORD_SIZE + 1, file[i], drive.bytes[i]);
            why = text;
            return -1;
        }
    if (file.size() != drive.bytes.size()) {
        std::snprintf(text, sizeof text, "%s: %zu bytes long, where the requests leave %zu.",
                      drive.path.c_str(), file.size(), drive.bytes.size());
        why = text;
        return -1;
    }
    return 1;
}

} // namespace px8sim
