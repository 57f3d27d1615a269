// Running requests and reporting them: one line per request on standard
// output when it got the expected answer, one line per fault found on
// standard error when not.
//
// Under the firmware retry rule an operation may fail because of the fault
// put on the line for it, as it would on a PX-8 (a BDOS error): that is
// reported on standard output ("failed after the fault ..."), counted as
// lost, and not held against the server. Only the operation a fault hit may
// be lost; any other failure is a fault of the server. A WRITE lost that way
// may or may not have reached the disk: a later READ of its record, or the
// image file at the end, settles which. A lost COPY or FORMAT may have
// changed any part of its drive, which is then left unchecked until a COPY
// or FORMAT onto it goes through.
//
// Commands that carry out an operation through the line (dump, load, dir,
// get, put, era, ren: Session::operation names it) need every request
// answered ERR_OK, as CP/M does: a request answered with another code ends
// the command with a failure (a line on standard error with the request,
// its drive and record, and the code's name), even where the model expects
// that code (a write-protected drive, a sector missing from a D88 image, a
// record beyond a short image's end), so no refused operation is reported
// as done. The one-request commands, scripts and the soak check each answer
// against the model and expect= words instead, and report the code.
//
// Index:
//   run_job      carry out one request, check it against the model, apply it;
//                1 when the answer was as expected, -1 when not
//   run_script   run a file of requests, one per line; 1 when all were as
//                expected, -1 when not (a script error ends it with -1)
//   run_dump     read a whole disk (2,560 records) into a host file; 1 or -1
//   run_load     write a host file onto a disk, record by record; 1 or -1
//   run_dir      list the CP/M directory of a drive, read through the line
//   run_get      copy a CP/M file out through the line; 1 or -1
//   run_put      copy a host file in as a CP/M file, as CP/M writes one; 1 or -1
//   run_era      erase a CP/M file through the line; 1 or -1
//   run_ren      rename a CP/M file through the line; 1 or -1
//   run_soak     random READ and WRITE requests with faults, checked
//                against the model; 1 when all were as expected
//   run_check_images  compare the image files with the model; 1 same, -1 not
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "job.h"
#include "model.h"
#include "px8.h"
#include "timing.h"

namespace px8sim {

struct Session {
    Px8 px8;
    Model model;
    Timing timing;
    bool quiet = false;                  // no line for a request that went as expected
    std::string operation;               // the operation command running ("put"), or empty
    long failures = 0;                   // requests that did not get the expected answer
    long lost = 0;                       // operations their own fault made fail (firmware rule)
    bool last_faulted = false;           // the request before carried a fault
    std::vector<Request> unsure_writes;  // lost WRITEs: on the disk or not
    std::array<bool, 4> unsure_drives{}; // changed in part by a lost COPY or FORMAT
    double fault_at = -1;                // the fault still to be recovered from, or -1
    long failed_since = 0;               // operations failed since that fault
};

struct SoakSettings {
    long count = 1000;
    double fault_rate = 0; // chance per request of one random fault
    int write_percent = 50;
    int silence_ms = 300; // longest silence of a random fault
    unsigned seed = 1;
};

// keep, when given, receives the answer (the record of a READ).
[[nodiscard]] int run_job(Session& session, const Job& job, const std::string& where,
                          Answer* keep = nullptr);
[[nodiscard]] int run_script(Session& session, const std::string& path);
[[nodiscard]] int run_dump(Session& session, const std::string& drive, const std::string& path);
[[nodiscard]] int run_load(Session& session, const std::string& drive, const std::string& path);
[[nodiscard]] int run_dir(Session& session, const std::string& drive);
[[nodiscard]] int run_get(Session& session, const std::string& drive, const std::string& name,
                          const std::string& path, int user);
[[nodiscard]] int run_put(Session& session, const std::string& drive, const std::string& path,
                          const std::string& name, int user);
[[nodiscard]] int run_era(Session& session, const std::string& drive, const std::string& name,
                          int user);
[[nodiscard]] int run_ren(Session& session, const std::string& drive, const std::string& from,
                          const std::string& to, int user);
[[nodiscard]] int run_soak(Session& session, const SoakSettings& soak);
[[nodiscard]] int run_check_images(Session& session);

} // namespace px8sim
