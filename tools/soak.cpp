// Random READ and WRITE requests, checked against the model (see run.h).
//
// Each request picks a drive that has a model (--image), a track from 0 to
// 39 and a sector from 1 to 64; a WRITE carries random bytes. With the
// fault rate p, each request gets one random fault (faults.h) with chance p.
// Every READ must bring back what the model holds, and every acknowledged
// WRITE goes into the model, so after the run the image files must equal it.
// The same seed gives the same requests and faults.
#include "run.h"

namespace px8sim {

int run_soak(Session& session, const SoakSettings& soak) {
    std::vector<int> drives;
    for (int d = 0; d < 4; ++d)
        if (session.model.drives[static_cast<size_t>(d)].known)
            drives.push_back(d);
    if (drives.empty()) {
        std::fprintf(stderr, "px8sim: The soak needs at least one drive with --image, so that "
                             "it can check what it reads.\n");
        return -1;
    }
    std::mt19937 rng(soak.seed);
    session.px8.rng.seed(soak.seed ^ 0x5eedU);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const bool quiet = session.quiet;
    session.quiet = true;
    int status = 1;
    for (long i = 0; i < soak.count; ++i) {
        Job job;
        Request& r = job.request;
        const int d = drives[rng() % drives.size()];
        r.unit = d < 2 ? WIRE_FDD1 : WIRE_FDD2;
        r.drive = static_cast<std::uint8_t>(d % 2 + 1);
        r.function = static_cast<int>(rng() % 100) < soak.write_percent ? FN_WRITE : FN_READ;
        r.track = static_cast<std::uint8_t>(rng() % TRACKS);
        r.sector = static_cast<std::uint8_t>(rng() % SECTORS_PER_TRACK + 1);
        if (r.function == FN_WRITE)
            for (auto& b : r.data)
                b = static_cast<std::uint8_t>(rng());
        if (chance(rng) < soak.fault_rate)
            r.faults.push_back(fault_random(rng, r.function, soak.silence_ms));
        const std::string where = "request " + std::to_string(i + 1) + ": ";
        if (run_job(session, job, where) != 1) {
            status = -1;
            if (!r.faults.empty())
                std::fprintf(stderr, "px8sim: %s(the fault was %s)\n", where.c_str(),
                             fault_text(r.faults[0]).c_str());
        }
    }
    session.quiet = quiet;
    if (!quiet)
        std::printf("Soak: %ld requests, %ld not as expected, %ld lost to their own faults, %ld "
                    "faults put on the line, %ld resends, %ld restarts.\n",
                    soak.count, session.failures, session.lost, session.px8.counters.faults,
                    session.px8.counters.resends, session.px8.counters.restarts);
    return status;
}

} // namespace px8sim
