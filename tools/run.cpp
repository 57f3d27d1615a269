// Running one request and reporting it (see run.h).
#include "run.h"

#include <cstdio>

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

int run_job(Session& session, const Job& job, const std::string& where, Answer* keep) {
    const Request& r = job.request;
    const Expect expect = model_expect(session.model, r, job.expect);
    Answer answer;
    (void)px8_exchange(session.px8, r, answer);
    const std::vector<std::string> failures = model_check(expect, answer, r);
    // A fault can leave its cost to the request after it (a lost final EOT
    // is found out by the next request), so both count as faulted.
    const bool faulted = answer.faults_used > 0 || session.last_faulted;
    session.last_faulted = answer.faults_used > 0;
    timing_add(session.timing, r.function, answer.seconds, faulted, !failures.empty());
    if (keep)
        *keep = answer;
    const std::string what = job_describe(r);
    if (failures.empty()) {
        model_apply(session.model, r, answer);
        if (!session.quiet) {
            std::string faults;
            for (const Fault& f : r.faults)
                faults += (faults.empty() ? " after the fault " : ", ") + fault_text(f);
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

int run_check_images(const Session& session) {
    int status = 1;
    for (const ModelDrive& d : session.model.drives) {
        if (!d.known)
            continue;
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
