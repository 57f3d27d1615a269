// Whole-disk reads and writes between a drive and a host file (see run.h).
//
// A dump reads records 1 to 2,560 (tracks 0 to 39, sectors 1 to 64) and
// writes them to the host file in order, so the file is a flat image of the
// disk. A load writes a host file of whole 128-byte records, at most 2,560 of
// them, from record 1 on; or, when the host file is a D88 image (image.h),
// each record that it holds.
#include "run.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "image.h"

namespace px8sim {

int run_dump(Session& session, const std::string& drive_word, const std::string& path) {
    Request drive;
    if (job_parse_drive(drive_word, drive.unit, drive.drive) != 1) {
        std::fprintf(stderr, "px8sim: \"%s\" names no drive.\n", drive_word.c_str());
        return -1;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "px8sim: Cannot create %s.\n", path.c_str());
        return -1;
    }
    const bool quiet = session.quiet;
    session.quiet = true;
    int status = 1;
    for (int record = 1; record <= DISK_RECORDS && status == 1; ++record) {
        Answer answer;
        status = run_job(session, job_record(FN_READ, drive, record), "", &answer);
        out.write(reinterpret_cast<const char*>(answer.data.data()), RECORD_SIZE);
    }
    session.quiet = quiet;
    out.close();
    if (status != 1 || !out) {
        std::fprintf(stderr, "px8sim: The dump of drive %s into %s is incomplete.\n",
                     drive_word.c_str(), path.c_str());
        return -1;
    }
    if (!quiet)
        std::printf("Read all 2560 records of drive %s into %s.\n", drive_word.c_str(),
                    path.c_str());
    return 1;
}

// The records a load writes: a D88 image's 2,560 (skip marks those it
// lacks), or a flat file of whole records. 1, or -1 after a message.
static int read_host_image(const std::string& path, Bytes& bytes, std::vector<std::uint8_t>& skip) {
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        std::fprintf(stderr, "px8sim: Cannot open %s.\n", path.c_str());
        return -1;
    }
    char why[160] = "";
    auto map = std::make_unique<D88MAP>();
    const int format = img_scan(fp, map.get(), why, sizeof why);
    if (format == IMG_D88) {
        bytes.resize(DISK_BYTES);
        skip.resize(DISK_RECORDS);
        if (img_read_disk(fp, map.get(), bytes.data(), skip.data()) < 0)
            std::snprintf(why, sizeof why, "a file that cannot be read");
    }
    std::fclose(fp);
    if (format == -1 || why[0] != '\0') {
        std::fprintf(stderr, "px8sim: %s is %s.\n", path.c_str(), why);
        return -1;
    }
    if (format == IMG_D88)
        return 1;
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes.size() % RECORD_SIZE != 0 || bytes.size() > static_cast<size_t>(DISK_BYTES)) {
        std::fprintf(stderr,
                     "px8sim: %s holds %zu bytes; a disk takes whole 128-byte records, at most "
                     "327680 bytes.\n",
                     path.c_str(), bytes.size());
        return -1;
    }
    return 1;
}

int run_load(Session& session, const std::string& drive_word, const std::string& path) {
    Request drive;
    if (job_parse_drive(drive_word, drive.unit, drive.drive) != 1) {
        std::fprintf(stderr, "px8sim: \"%s\" names no drive.\n", drive_word.c_str());
        return -1;
    }
    Bytes bytes;
    std::vector<std::uint8_t> skip; // D88: records the file does not hold
    if (read_host_image(path, bytes, skip) != 1)
        return -1;
    const int records = static_cast<int>(bytes.size() / RECORD_SIZE);
    const bool quiet = session.quiet;
    session.quiet = true;
    int status = 1;
    int written = 0;
    for (int record = 1; record <= records && status == 1; ++record) {
        if (!skip.empty() && skip[static_cast<size_t>(record - 1)])
            continue;
        ++written;
        Job job = job_record(FN_WRITE, drive, record);
        std::copy_n(bytes.begin() + (record - 1) * RECORD_SIZE, RECORD_SIZE,
                    job.request.data.begin());
        status = run_job(session, job, "");
    }
    session.quiet = quiet;
    if (status != 1) {
        std::fprintf(stderr, "px8sim: The load of %s onto drive %s stopped early.\n", path.c_str(),
                     drive_word.c_str());
        return -1;
    }
    if (!quiet)
        std::printf("Wrote %d records of %s onto drive %s.\n", written, path.c_str(),
                    drive_word.c_str());
    return 1;
}

} // namespace px8sim
