// Request times and the benchmark summary (see timing.h).
#include "timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace px8sim {

// Collects times in seconds while requests run and turns them into one line of JSON in
// milliseconds at the end. timing_add and timing_recovered only append to the shared Timing;
// sorting and grouping wait until timing_json, which passes each list through group and so through
// timing_percentile.
void timing_add(Timing& timing, std::uint8_t function, double seconds, bool faulted, bool failed) {
    timing.samples.push_back({function, seconds, faulted, failed});
}

// Keeps both the sum and the largest count: recoveries that cost 0, 3 and 1 operations leave a sum
// of 4 and a maximum of 3.
void timing_recovered(Timing& timing, double seconds, long failed_operations) {
    timing.recoveries.push_back(seconds);
    timing.recovery_failed += failed_operations;
    timing.recovery_failed_max = std::max(timing.recovery_failed_max, failed_operations);
}

// The list is taken by value, so sorting it leaves the caller's order alone.
double timing_percentile(std::vector<double> seconds, double p) {
    if (seconds.empty())
        return 0;
    std::sort(seconds.begin(), seconds.end());
    // For 10 times, p = 50 gives rank 5 and index 4, and p = 99 gives ceil(9.9) = 10 and index 9.
    // A p of 0 gives the smallest time, and a p above 100 is held to the largest by the min below.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(seconds.size()));
    const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
    return seconds[std::min(index, seconds.size() - 1)];
}

// An empty list gives a count of 0 and zero times, so the JSON keeps its shape when, say, no
// request was faulted.
static std::string group(const std::vector<double>& s) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "{\"count\":%zu,\"median_ms\":%.3f,\"p99_ms\":%.3f,\"max_ms\":%.3f}", s.size(),
                  timing_percentile(s, 50) * 1000, timing_percentile(s, 99) * 1000,
                  s.empty() ? 0.0 : *std::max_element(s.begin(), s.end()) * 1000);
    return text;
}

std::string timing_json(const Timing& timing, const Px8& px8) {
    std::vector<double> all, clean, faulted;
    std::map<std::string, std::vector<double>> by_function;
    long failed = 0;
    // Each sample goes into all, into one of clean or faulted, and into its function's list, so
    // the clean and faulted counts add up to the total. Function codes without a name share the
    // "INVALID" entry.
    for (const auto& s : timing.samples) {
        all.push_back(s.seconds);
        (s.faulted ? faulted : clean).push_back(s.seconds);
        by_function[wire_function_name(s.function)].push_back(s.seconds);
        failed += s.failed ? 1 : 0;
    }
    const double seconds = timing.end - timing.start;
    char head[256];
    std::snprintf(head, sizeof head,
                  "{\"requests\":%zu,\"failed\":%ld,\"seconds\":%.3f,\"requests_per_second\":%.2f,",
                  all.size(), failed, seconds,
                  seconds > 0 ? static_cast<double>(all.size()) / seconds : 0.0);
    std::string json = head;
    json += "\"all\":" + group(all) + ",\"clean\":" + group(clean) +
            ",\"faulted\":" + group(faulted) + ",\"by_function\":{";
    bool first = true;
    // The map is sorted by name, so the functions come out in the same order whatever order they
    // ran in.
    for (const auto& [name, s] : by_function) {
        json += (first ? "\"" : ",\"") + name + "\":" + group(s);
        first = false;
    }
    char tail[480];
    const Px8Counters& c = px8.counters;
    // Without a line the byte counts and the rate are given as 0 and the chunk as 1.
    std::snprintf(tail, sizeof tail,
                  "},\"resends\":%ld,\"restarts\":%ld,\"flushes\":%ld,\"faults\":%ld,"
                  "\"failed_ops\":%ld,\"recovery\":%s,\"recovery_failed\":%ld,"
                  "\"recovery_failed_max\":%ld,"
                  "\"bytes_sent\":%ld,\"bytes_received\":%ld,\"rate\":%.0f,\"chunk\":%d}",
                  c.resends, c.restarts, c.flushes, c.faults, c.failed,
                  group(timing.recoveries).c_str(), timing.recovery_failed,
                  timing.recovery_failed_max, px8.line ? px8.line->sent : 0L,
                  px8.line ? px8.line->taken : 0L, px8.line ? px8.line->rate : 0.0,
                  px8.line ? px8.line->chunk : 1);
    return json + tail;
}

} // namespace px8sim
