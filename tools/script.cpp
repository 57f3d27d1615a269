// Running a file of requests, one per line (see run.h).
//
// A line holds one request in the words of job.h, or one of:
//   fault FAULT    a fault for the next request (may be given several times)
//   sleep MS       a pause of MS milliseconds
// Empty lines and text after a # are ignored. "-" reads standard input.
#include "run.h"

#include <fstream>
#include <iostream>

namespace px8sim {

int run_script(Session& session, const std::string& path) {
    std::ifstream file;
    if (path != "-") {
        file.open(path);
        if (!file) {
            std::fprintf(stderr, "px8sim: Cannot open the script %s.\n", path.c_str());
            return -1;
        }
    }
    std::istream& in = path == "-" ? std::cin : file;
    std::vector<Fault> pending;
    std::string text;
    int status = 1;
    for (int number = 1; std::getline(in, text); ++number) {
        const std::vector<std::string> words = job_split(text);
        const std::string where = "line " + std::to_string(number) + ": ";
        if (words.empty())
            continue;
        if (words[0] == "fault" || words[0] == "sleep") {
            std::string why;
            Fault f;
            if (words.size() != 2 ||
                (words[0] == "fault"
                     ? fault_parse(words[1], f, why) != 1
                     : words[1].find_first_not_of("0123456789") != std::string::npos)) {
                std::fprintf(stderr, "px8sim: %s: %s%s.\n", path.c_str(), where.c_str(),
                             why.empty() ? "expected one argument" : why.c_str());
                return -1;
            }
            if (words[0] == "fault")
                pending.push_back(f);
            else
                line_pause_until(*session.px8.line, line_now() + std::stoi(words[1]) / 1000.0);
            continue;
        }
        Job job;
        std::string why;
        if (job_parse(words, job, why) != 1) {
            std::fprintf(stderr, "px8sim: %s: %s%s.\n", path.c_str(), where.c_str(), why.c_str());
            return -1;
        }
        job.request.faults.insert(job.request.faults.begin(), pending.begin(), pending.end());
        pending.clear();
        if (run_job(session, job, where) != 1)
            status = -1;
    }
    return status;
}

} // namespace px8sim
