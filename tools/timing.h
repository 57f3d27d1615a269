// Request times and the summary px8sim prints for benchmarks.
//
// How it works: every request adds one sample (its function, its time from
// the opening EOT to the PX-8's last EOT, and whether a fault was put on the
// line). The summary gives requests per second over the whole run and the
// median and 99th percentile per request, for all requests, for "clean" ones
// (neither they nor the request before them carried a fault: a fault can
// leave its cost to the next request) and for the others ("faulted"), as one
// JSON object:
//   {"requests":N,"failed":N,"seconds":S,"requests_per_second":R,
//    "all":{"count":N,"median_ms":M,"p99_ms":P,"max_ms":X},
//    "clean":{...},"faulted":{...},
//    "by_function":{"READ":{...},"WRITE":{...}},
//    "resends":N,"restarts":N,"flushes":N,"faults":N,"failed_ops":N,
//    "recovery":{...},"recovery_failed":N,"recovery_failed_max":N,
//    "bytes_sent":N,"bytes_received":N,"rate":R,"chunk":C}
// failed_ops counts the operations that failed under the firmware rule (a
// BDOS error on the PX-8). recovery holds, for each fault, the time from the
// moment it hit the line to the next correct answer (a result block taken
// after it), and recovery_failed the operations that failed meanwhile.
//
// Index:
//   timing_add      add one sample
//   timing_recovered  add one recovery time and the operations it cost
//   timing_json     the summary as one line of JSON
//   timing_percentile   the p-th percentile of a list of times (nearest rank)
#pragma once

#include <string>
#include <vector>

#include "px8.h"

namespace px8sim {

struct TimingSample {
    std::uint8_t function;
    double seconds;
    bool faulted;
    bool failed;
};

struct Timing {
    double start = 0;
    double end = 0;
    std::vector<TimingSample> samples;
    std::vector<double> recoveries;
    long recovery_failed = 0;
    long recovery_failed_max = 0;
};

void timing_add(Timing& timing, std::uint8_t function, double seconds, bool faulted, bool failed);
void timing_recovered(Timing& timing, double seconds, long failed_operations);
std::string timing_json(const Timing& timing, const Px8& px8);
double timing_percentile(std::vector<double> seconds, double p);

} // namespace px8sim
