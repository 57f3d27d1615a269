// Fuzz target for the drive server: arbitrary line bytes through the
// scripted test line into the receive path (epsp_recv), the protocol state
// machine (epsp_pass) and the command handler (epsp_dest, epsp_act, fdc_copy,
// fdc_format), over four real image files.
//
// Input layout:
//   byte 0   bits 0-2: debug level (0, 0, 1, 6, 9, 12, 0, 3); bit 3: -v
//   byte 1   bits 0-3: slots d: to g: that have an image file; bit 4: FDD1
//            served; bit 5: FDD2 served; bits 6, 7: d: and e: write-protected
//   byte 2   a short write: 0 none, otherwise write number (byte >> 2) takes
//            only (byte & 3) bytes
//   rest     arrivals: a length byte L, then L bytes that arrive together;
//            L = 0 is one empty half-second read
// When the arrivals are used up, the next read that finds nothing sets the
// stop flag, so the loop ends at its next pass, as after a signal.
//
// Slots d: and e: are full 327,680-byte images, f: a short one (64 records),
// g: an empty file; each run starts from the same contents. Beyond the
// sanitizers' checks: the loop ends within a number of passes bounded by the
// input (every few passes read the line, and every read takes at least one
// byte or one silence, or ends the run), and no image file grows past the last record a request can
// name (track 255, sector 255: a write beyond the end of a file extends it).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "command.h"
#include "disk.h"
#include "epsp.h"
#include "loop.h"
#include "scripted.h"
#include "session.h"

namespace {

constexpr int LEVELS[8] = {0, 0, 1, 6, 9, 12, 0, 3};
constexpr long SIZES[NDISKS] = {DISK_BYTES, DISK_BYTES, 64L * SECSIZE, 0};
constexpr long MAX_IMAGE_BYTES = (255L * SECTORS_PER_TRACK + 255) * SECSIZE;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "server_fuzz: %s\n", what);
    std::abort();
}

struct Images {
    std::string dir;
    std::string path[NDISKS];
    std::vector<std::uint8_t> pattern; // record n holds n * 7 + i in byte i
};

Images& images() {
    static Images im = [] {
        Images m;
        char dir[] = "/tmp/server_fuzz.XXXXXX";
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm/server_fuzz.XXXXXX" : dir;
        std::string templ = base;
        if (mkdtemp(templ.data()) == nullptr)
            fail("cannot make a work folder");
        m.dir = templ;
        for (int j = 0; j < NDISKS; j++)
            m.path[j] = m.dir + "/disk" + std::to_string(j) + ".img";
        m.pattern.resize(DISK_BYTES);
        for (long b = 0; b < DISK_BYTES; b++)
            m.pattern[static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>((b / SECSIZE + 1) * 7 + b % SECSIZE);
        return m;
    }();
    return im;
}

void reset_image(int j) {
    const Images& im = images();
    FILE* fp = std::fopen(im.path[j].c_str(), "wb");
    if (fp == nullptr)
        fail("cannot create an image file");
    const auto n = static_cast<std::size_t>(SIZES[j]);
    if (n > 0 && std::fwrite(im.pattern.data(), 1, n, fp) != n)
        fail("cannot write an image file");
    std::fclose(fp);
}

long file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const unsigned mode = data[0];
    const unsigned slots = data[1];
    const unsigned short_write = data[2];

    scripted::reset();
    options = Options{};
    trace_settings = TraceSettings{};
    dbglvl = LEVELS[mode & 7];
    opt_x = dbglvl > 0;
    opt_v = (mode & 0x08) != 0;

    Images& im = images();
    DISK disks[NDISKS];
    for (int j = 0; j < NDISKS; j++) {
        const bool served = (slots & (j < 2 ? 0x10u : 0x20u)) != 0;
        disks[j] = DISK{served ? (j < 2 ? FDD1 : FDD2) : -1, 0, nullptr, nullptr};
        if (j < 2 && (slots & (0x40u << j)))
            disks[j].dsk_roflg = 1;
        if (slots & (1u << j)) {
            reset_image(j);
            disks[j].dsk_name = im.path[j].data();
            disks[j].dsk_fp = std::fopen(im.path[j].c_str(), disks[j].dsk_roflg ? "rb" : "rb+");
            if (disks[j].dsk_fp == nullptr)
                fail("cannot open an image file");
        }
    }

    if (short_write != 0) {
        for (unsigned k = 1; k < (short_write >> 2); k++)
            scripted::queue_write_result(EPSP_BUFFSIZE);
        scripted::queue_write_result(static_cast<std::int32_t>(short_write & 3));
    }
    for (std::size_t i = 3; i < size;) {
        const std::size_t len = data[i++];
        if (len == 0) {
            scripted::queue_silence(1);
        } else {
            const std::size_t n = len < size - i ? len : size - i;
            if (n == 0)
                break; // a length byte at the very end brings nothing
            scripted::queue_input(scripted::Bytes(data + i, data + i + n));
            i += n;
        }
    }
    scripted::set_idle_hook([] { scripted::set_stop(true); });

    EpspLoop lp{};
    Session session; // fresh for every input
    session.disks = disks;
    const std::size_t limit = 8 * (size + 2);
    std::size_t passes = 0;
    while (epsp_pass(&lp, session.link, session.whole_disk, session.exchange, disks) == 1) {
        if (++passes > limit)
            fail("the protocol loop did not end when the line fell silent");
    }

    for (int j = 0; j < NDISKS; j++) {
        if (disks[j].dsk_fp == nullptr)
            continue;
        std::fclose(disks[j].dsk_fp);
        if (file_size(im.path[j]) > MAX_IMAGE_BYTES)
            fail("an image file grew past the last record a request can name");
    }
    scripted::reset();
    return 0;
}
