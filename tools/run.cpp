// Running one request and reporting it (see run.h).
#include "run.h"

#include <algorithm>
#include <cstdio>

namespace px8sim {

static std::string outcome_text(const Request& r, const Answer& a, const Expect& e) {
    char text[200];
    if (e.unanswered && !a.selected) {
        std::snprintf(text, sizeof text, "the selection of unit 0x%02x went unanswered", r.unit);
        return text;
    }
    if ((r.function == FN_COPY || r.function == FN_FORMAT) && !a.final_result) {
        int bad = 0;
        for (int code : a.track_codes)
            bad += code != RC_OK ? 1 : 0;
        if (bad == 0)
            std::snprintf(text, sizeof text, "%zu track messages, tracks 0 to 39, all ERR_OK",
                          a.track_codes.size());
        else
            std::snprintf(text, sizeof text,
                          "%zu track messages, tracks 0 to 39, %d of them ERR_WRITE",
                          a.track_codes.size(), bad);
        return text;
    }
    if (r.function == FN_COPY || r.function == FN_FORMAT) {
        std::snprintf(text, sizeof text, "%s (HI_TRK 0x%02x LO_TRK 0x%02x)",
                      wire_result_name(a.code), a.hi, a.lo);
        return text;
    }
    if (std::string(wire_result_name(a.code)) == "UNKNOWN")
        std::snprintf(text, sizeof text, "result code 0x%02x", a.code & 0xFF);
    else
        std::snprintf(text, sizeof text, "%s", wire_result_name(a.code));
    std::string s = text;
    if (r.function == FN_READ && e.check_data)
        s += a.code == RC_OK ? ", the record expected" : ", 0xE5 bytes as expected";
    return s;
}

static bool same_record(const Request& a, const Request& b) {
    return a.unit == b.unit && a.drive == b.drive && a.track == b.track && a.sector == b.sector;
}

// A READ of a record that a lost WRITE was for shows whether the WRITE
// reached the disk: the model takes it when the READ brings its bytes back.
static void settle_by_read(Session& session, const Request& r, const Answer& a) {
    if (r.function != FN_READ || !a.failure.empty() || a.code != RC_OK)
        return;
    auto& unsure = session.unsure_writes;
    for (const Request& w : unsure)
        if (same_record(w, r) && std::equal(w.data.begin(), w.data.end(), a.data.begin())) {
            Answer ok;
            ok.code = RC_OK;
            model_apply(session.model, w, ok);
            break;
        }
    std::erase_if(unsure, [&](const Request& w) { return same_record(w, r); });
}

// The drive a COPY or FORMAT writes, or -1.
static int whole_disk_target(const Request& r) {
    if (r.function == FN_FORMAT)
        return model_drive(r.unit, r.drive);
    if (r.function == FN_COPY)
        return model_drive(r.unit, 2);
    return -1;
}

// Notes what an operation lost to its fault may have changed.
static void note_lost(Session& session, const Request& r) {
    if (r.function == FN_WRITE)
        session.unsure_writes.push_back(r);
    if (const int target = whole_disk_target(r); target >= 0)
        session.unsure_drives[static_cast<size_t>(target)] = true;
}

// What an acknowledged request settles: a WRITE decides its record, a COPY
// or FORMAT that went through its drive.
static void note_done(Session& session, const Request& r) {
    if (r.function == FN_WRITE)
        std::erase_if(session.unsure_writes, [&](const Request& w) { return same_record(w, r); });
    const int target = whole_disk_target(r);
    if (target >= 0 &&
        (r.function == FN_FORMAT || !session.unsure_drives[static_cast<size_t>(target - 1)]))
        session.unsure_drives[static_cast<size_t>(target)] = false;
}

// Times the recovery from a fault: from the moment it hit the line to the
// next result block taken after it, and the operations that failed meanwhile.
static void note_recovery(Session& session, const Answer& answer, bool ok) {
    if (answer.faults_used > 0 && session.fault_at < 0) {
        session.fault_at = answer.fault_at;
        session.failed_since = 0;
    }
    if (session.fault_at < 0)
        return;
    if (ok && answer.answered_at >= session.fault_at) {
        timing_recovered(session.timing, answer.answered_at - session.fault_at,
                         session.failed_since);
        session.fault_at = -1;
    } else if (!ok) {
        ++session.failed_since;
    }
}

// Was the request answered with an error code: a result, or a track
// message of COPY or FORMAT, other than ERR_OK?
static bool answered_error(const Request& r, const Answer& a) {
    if ((r.function == FN_COPY || r.function == FN_FORMAT) && !a.final_result)
        return std::any_of(a.track_codes.begin(), a.track_codes.end(),
                           [](int code) { return code != RC_OK; });
    return a.code != RC_OK;
}

// The error code of an answer in words: "ERR_WRITEP (0xfd)", or for COPY
// and FORMAT the first track message that had one.
static std::string error_text(const Request& r, const Answer& a) {
    int code = a.code;
    std::string track;
    if ((r.function == FN_COPY || r.function == FN_FORMAT) && !a.final_result)
        for (std::size_t t = 0; t < a.track_codes.size(); ++t)
            if (a.track_codes[t] != RC_OK) {
                code = a.track_codes[t];
                track = " for track " + std::to_string(t);
                break;
            }
    char text[64];
    std::snprintf(text, sizeof text, "%s (0x%02x)", wire_result_name(code), code & 0xFF);
    return text + track;
}

int run_job(Session& session, const Job& job, const std::string& where, Answer* keep) {
    const Request& r = job.request;
    Answer answer;
    (void)px8_exchange(session.px8, r, answer);
    settle_by_read(session, r, answer);
    Expect expect = model_expect(session.model, r, job.expect);
    const int drive = model_drive(r.unit, r.drive);
    if (r.function == FN_READ && drive >= 0 && session.unsure_drives[static_cast<size_t>(drive)] &&
        !job.expect.given) {
        expect.check_data = false; // a lost COPY or FORMAT left it unknown
        expect.code = -1;
    }
    const std::vector<std::string> failures = model_check(expect, answer, r);
    const bool lost = session.px8.settings.rule == Px8Rule::firmware && !answer.failure.empty() &&
                      answer.faults_used > 0 && answer.violations.empty();
    // A fault can leave its cost to the request after it (a lost final EOT
    // is found out by the next request), so both count as faulted.
    const bool faulted = answer.faults_used > 0 || session.last_faulted;
    session.last_faulted = answer.faults_used > 0;
    timing_add(session.timing, r.function, answer.seconds, faulted, !failures.empty());
    note_recovery(session, answer, failures.empty());
    if (keep)
        *keep = answer;
    const std::string what = job_describe(r);
    std::string faults;
    for (const Fault& f : r.faults)
        faults += (faults.empty() ? " after the fault " : ", ") + fault_text(f);
    if (lost) {
        ++session.lost;
        note_lost(session, r);
        std::printf("%s%s: failed%s: %s.\n", where.c_str(), what.c_str(), faults.c_str(),
                    answer.failure.c_str());
        std::fflush(stdout);
        return 1;
    }
    if (failures.empty()) {
        model_apply(session.model, r, answer);
        note_done(session, r);
        if (!session.operation.empty() && !job.expect.given && answered_error(r, answer)) {
            ++session.failures;
            std::fprintf(stderr,
                         "px8sim: %s%s: answered %s; %s stops here, as CP/M stops at a BDOS "
                         "error.\n",
                         where.c_str(), what.c_str(), error_text(r, answer).c_str(),
                         session.operation.c_str());
            std::fflush(stderr);
            return -1;
        }
        if (!session.quiet) {
            std::printf("%s%s: %s%s.\n", where.c_str(), what.c_str(),
                        outcome_text(r, answer, expect).c_str(), faults.c_str());
            std::fflush(stdout);
        }
        return 1;
    }
    ++session.failures;
    for (const auto& f : failures)
        std::fprintf(stderr, "px8sim: %s%s: %s.\n", where.c_str(), what.c_str(), f.c_str());
    std::fflush(stderr);
    return -1;
}

// Compares a record of the image file with a lost WRITE: the model takes the
// WRITE when the file holds its bytes.
static void settle_by_file(Model& model, const Request& w) {
    const int index = model_drive(w.unit, w.drive);
    if (index < 0 || !model.drives[static_cast<size_t>(index)].known)
        return;
    std::FILE* fp = std::fopen(model.drives[static_cast<size_t>(index)].path.c_str(), "rb");
    if (!fp)
        return;
    Record on_disk{};
    const long n = w.track * 64L + w.sector;
    const bool got = std::fseek(fp, (n - 1) * RECORD_SIZE, SEEK_SET) == 0 &&
                     std::fread(on_disk.data(), 1, RECORD_SIZE, fp) == RECORD_SIZE;
    std::fclose(fp);
    if (got && on_disk == w.data) {
        Answer ok;
        ok.code = RC_OK;
        model_apply(model, w, ok);
    }
}

int run_check_images(Session& session) {
    for (const Request& w : session.unsure_writes)
        settle_by_file(session.model, w);
    session.unsure_writes.clear();
    int status = 1;
    for (size_t i = 0; i < session.model.drives.size(); ++i) {
        const ModelDrive& d = session.model.drives[i];
        if (!d.known)
            continue;
        if (session.unsure_drives[i]) {
            if (!session.quiet)
                std::printf("The image file %s is not compared: a COPY or FORMAT onto it "
                            "failed part way.\n",
                            d.path.c_str());
            continue;
        }
        std::string why;
        if (model_compare_file(d, why) != 1) {
            std::fprintf(stderr, "px8sim: %s\n", why.c_str());
            status = -1;
        } else if (!session.quiet) {
            std::printf("The image file %s holds exactly what the acknowledged requests put "
                        "there.\n",
                        d.path.c_str());
        }
    }
    return status;
}

} // namespace px8sim
