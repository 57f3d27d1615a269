// Shared helpers of the dyrex unit tests on the scripted line: PX-8 blocks,
// a drive table over temporary image files, and a recorder of loop passes.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "command.h"
#include "disk.h"
#include "epsp.h"
#include "epsp_blocks.h"
#include "exchange.h"
#include "loop.h"
#include "scripted.h"
#include "tempdir.h"

namespace dyrex_test {

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The PX-8's main processor, the source of every request.
constexpr UCHAR PX8 = 0x22;

inline Bytes selection(UCHAR unit) {
    return selection_block(unit, PX8);
}

// A request header for FDD1 (or `unit`); `damage` is added to its checksum.
inline Bytes header(UCHAR fnc, UCHAR siz, int damage = 0, UCHAR unit = FDD1) {
    return header_block(0x00, unit, PX8, fnc, siz, damage);
}

// The contents the test images hold in record n (numbered from 1).
inline Bytes record_pattern(unsigned n) {
    Bytes r(SECSIZE);
    for (int i = 0; i < SECSIZE; ++i)
        r[i] = static_cast<UCHAR>(n * 7 + i);
    return r;
}

// A temporary full-size image file with record_pattern contents.
class Image {
  public:
    Image() {
        path_ = make_temp_dir("dyrex-test") + "/image.dsk";
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        for (unsigned n = 1; n <= DISK_RECORDS; ++n) {
            Bytes r = record_pattern(n);
            if (::write(fd, r.data(), r.size()) != SECSIZE)
                break;
        }
        ::close(fd);
    }
    ~Image() {
        std::remove(path_.c_str());
        ::rmdir(path_.substr(0, path_.rfind('/')).c_str());
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    const std::string& path() const { return path_; }
    Bytes record(unsigned n) const {
        Bytes r(SECSIZE);
        std::FILE* fp = std::fopen(path_.c_str(), "rb");
        std::fseek(fp, static_cast<long>(n - 1) * SECSIZE, SEEK_SET);
        size_t got = std::fread(r.data(), 1, r.size(), fp);
        std::fclose(fp);
        r.resize(got);
        return r;
    }

  private:
    std::string path_;
};

// A drive table whose first `present` slots of FDD1 have image files; FDD2
// is switched off.
class Drives {
  public:
    explicit Drives(int present) : images_(static_cast<size_t>(present)) {
        for (int j = 0; j < NDISKS; ++j)
            disks[j] = DISK{j < 2 ? FDD1 : -1, 0, nullptr, nullptr};
        for (int j = 0; j < present; ++j) {
            disks[j].dsk_name = const_cast<char*>(images_[j].path().c_str());
            disks[j].dsk_fp = std::fopen(images_[j].path().c_str(), "rb+");
        }
    }
    ~Drives() {
        for (DISK& d : disks)
            if (d.dsk_fp != nullptr)
                std::fclose(d.dsk_fp);
    }
    const Image& image(int j) const { return images_[static_cast<size_t>(j)]; }
    DISK disks[NDISKS];

  private:
    std::vector<Image> images_;
};

// One pass as the test saw it: the state and count it began with.
struct Pass {
    int state;
    int retries;
};

// The link buffers the loop works on in a test; each test's set-up clears
// them.
inline LinkBuffers test_link{};
// What the whole-disk operations leave in a test; cleared with the buffers.
inline WholeDisk test_whole_disk{};
// The selected unit and the last NAK of a test; cleared with the buffers.
inline Exchange test_exchange{};

// Runs passes until the loop ends, `max` passes are done, or the machine is
// idle again (state 1 with no input left) after at least one pass.
inline std::vector<Pass> run_passes(EpspLoop* lp, DISK* disks, int max = 400) {
    std::vector<Pass> seen;
    for (int i = 0; i < max; ++i) {
        if (i > 0 && lp->state == ST_EOT && scripted::pending_input() == 0)
            break;
        seen.push_back({lp->state, lp->retries});
        if (epsp_pass(lp, test_link, test_whole_disk, test_exchange, disks) == 0)
            break;
    }
    return seen;
}

inline std::vector<int> states_of(const std::vector<Pass>& passes) {
    std::vector<int> s;
    for (const Pass& p : passes)
        s.push_back(p.state);
    return s;
}

} // namespace dyrex_test
