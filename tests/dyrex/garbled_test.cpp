// Garbled requests on the scripted line, against a PX-8 that sends each
// block again after a NAK (at most three times) as its firmware does: one
// byte inserted into the request's header or data block, at every position
// and with values chosen to defeat the checksum (above all the block's own
// checksum byte, which keeps the sum of the bytes taken at zero), must never
// bring an ERR_OK for data other than the PX-8 meant, nor change any record
// but the one it meant to write. And requests for records beyond the disk
// are refused without touching the image.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/stat.h>

#include "fixture.h"

using namespace dyrex_test;
using scripted::Bytes;

namespace {

// The bytes of a whole image file.
Bytes file_bytes(const std::string& path) {
    Bytes all(DISK_BYTES);
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    const std::size_t got = fp != nullptr ? std::fread(all.data(), 1, all.size(), fp) : 0;
    if (fp != nullptr)
        std::fclose(fp);
    all.resize(got);
    return all;
}

// One request as the PX-8 sends it, the first copy of one of its blocks
// (kind SOH or STX) with `junk` inserted before byte `at` (none when `at`
// lies beyond the block's end).
struct Garble {
    UCHAR fnc;
    Bytes request; // drive code, track, sector [, write type, record]
    UCHAR kind;
    std::size_t at;
    UCHAR junk;
};

constexpr std::size_t CLEAN = 1000; // no byte inserted

// What came of a request: the result code (-1 when no result arrived) and,
// for a READ, the record returned.
struct Outcome {
    int code = -1;
    Bytes record;
};

// Plays the PX-8's side of one request through the loop.
Outcome play(const Garble& g, DISK* disks) {
    scripted::reset();
    options = Options{};
    trace_settings = TraceSettings{};
    test_link = LinkBuffers{};
    test_whole_disk = WholeDisk{};
    test_exchange = Exchange{};
    scripted::set_output_terminal(false); // no spinner
    const Bytes head = header(g.fnc, UCHAR(g.request.size() - 1));
    const Bytes data = data_block(g.request);
    Bytes spoilt = g.kind == SOH ? head : data;
    if (g.at <= spoilt.size())
        spoilt.insert(spoilt.begin() + long(g.at), g.junk);
    Outcome out;
    Bytes last;     // the block awaiting the server's answer
    int resends = 0;
    int acks = 0;   // of the selection, the header and the data block
    bool head_in = false;
    scripted::set_responder([&](const Bytes& sent) {
        if (sent == Bytes{NAK} && !last.empty() && resends < 3) {
            ++resends;
            scripted::queue_input(last);
        } else if (sent == Bytes{ACK} && acks < 3) {
            ++acks;
            resends = 0;
            last = acks == 1 ? head : acks == 2 ? data : Bytes{};
            if (acks == 1)
                scripted::queue_input(g.kind == SOH ? spoilt : head);
            else if (acks == 2)
                scripted::queue_input(g.kind == STX ? spoilt : data);
            else
                scripted::queue_input({EOT});
        } else if (!sent.empty() && sent[0] == SOH && sent.size() == HEAD_LEN) {
            head_in = true;
            scripted::queue_input({ACK});
        } else if (head_in && !sent.empty() && sent[0] == STX) {
            out.code = sent[sent.size() - 3];
            if (sent.size() == SECSIZE + 4)
                out.record.assign(sent.begin() + 1, sent.begin() + 1 + SECSIZE);
            scripted::queue_input({ACK});
        } else if (sent == Bytes{EOT}) {
            scripted::queue_input({EOT});
        }
    });
    scripted::queue_input({EOT});
    scripted::queue_input(selection(FDD1));
    EpspLoop lp{};
    (void)run_passes(&lp, disks, 2000);
    scripted::set_responder(nullptr);
    return out;
}

// A record of 128 bytes whose WRITE data block (drive 1, track 9, sector 1,
// write type 0) ends in `last` and carries the checksum `sum`.
Bytes record_for(UCHAR last, UCHAR sum) {
    Bytes r(SECSIZE);
    for (int i = 0; i < SECSIZE; ++i)
        r[i] = UCHAR(0x40 + i * 5);
    r[SECSIZE - 1] = last;
    // The block laid out in place (STX, the four request bytes, the record,
    // ETX): g++ 12 at -O3 warns falsely about the vectors data_block makes
    // of a temporary here.
    Bytes block(1 + 4 + SECSIZE + 1);
    block[0] = 0x02;
    block[1] = 1;
    block[2] = 9;
    block[3] = 1;
    block[4] = 0;
    block[block.size() - 1] = ETX;
    for (int v = 0; v < 256; ++v) {
        r[0] = UCHAR(v);
        std::copy(r.begin(), r.end(), block.begin() + 5);
        if (block_checksum(block, block.size()) == sum)
            break;
    }
    return r;
}

TEST(DyrexGarbled, NoInsertedByteBringsAWrongResult) {
    opt_x = 0;
    Drives drives{2};
    Bytes images[2] = {file_bytes(drives.image(0).path()), file_bytes(drives.image(1).path())};
    // Records whose data block ends in an ordinary byte and checksum, ends in
    // ETX (so a shifted block keeps ETX in its place), or has STX for its
    // checksum (so the byte left over starts a block of its own).
    const Bytes records[] = {record_for(0x5A, 0x71), record_for(ETX, 0x71),
                             record_for(ETX, STX), record_for(0x5A, ETX)};
    std::vector<std::pair<UCHAR, Bytes>> requests;
    for (const Bytes& r : records)
        requests.push_back({UCHAR(FNC_WRITE), Bytes{1, 9, 1, 0} + r});
    requests.push_back({UCHAR(FNC_READ), Bytes{1, 9, 1}});
    requests.push_back({UCHAR(FNC_READ), Bytes{2, 39, 64}});
    long tried = 0, wrong = 0, ok = 0;
    for (const auto& [fnc, request] : requests) {
        for (UCHAR kind : {UCHAR(SOH), UCHAR(STX)}) {
            const Bytes block = kind == SOH ? header(fnc, UCHAR(request.size() - 1))
                                            : data_block(request);
            const UCHAR sum = block.back();
            const Bytes values = {sum, UCHAR(sum + 1), SOH, STX, ETX, EOT, ENQ, ACK, NAK, 0x31,
                                  0x00, 0xFF};
            for (std::size_t at = 0; at <= block.size(); ++at) {
                for (UCHAR junk : values) {
                    ++tried;
                    const Outcome out = play({fnc, request, kind, at, junk}, drives.disks);
                    const unsigned n = request[1] * SECTORS_PER_TRACK + request[2];
                    Bytes& img = images[request[0] - 1];
                    Bytes meant = fnc == FNC_WRITE ? Bytes(request.begin() + 4, request.end())
                                                   : Bytes(img.begin() + long(n - 1) * SECSIZE,
                                                           img.begin() + long(n) * SECSIZE);
                    Bytes expected_img = img;
                    Bytes after[2] = {file_bytes(drives.image(0).path()),
                                      file_bytes(drives.image(1).path())};
                    if (fnc == FNC_WRITE)
                        std::copy(meant.begin(), meant.end(),
                                  expected_img.begin() + long(n - 1) * SECSIZE);
                    bool fine = true;
                    // Only the record meant may change, and only to what was meant.
                    const Bytes& now = after[request[0] - 1];
                    fine = fine && after[2 - request[0]] == images[2 - request[0]];
                    fine = fine && (now == img || now == expected_img);
                    if (out.code == ERR_OK) {
                        ++ok;
                        fine = fine && (fnc == FNC_WRITE ? now == expected_img
                                                         : out.record == meant);
                    }
                    if (!fine) {
                        ++wrong;
                        ADD_FAILURE() << "function 0x" << std::hex << int(fnc) << " block "
                                      << int(kind) << ": 0x" << int(junk) << " before byte "
                                      << std::dec << at << " gave result " << out.code;
                    }
                    images[0] = after[0];
                    images[1] = after[1];
                }
            }
        }
    }
    std::printf("Inserted bytes: %ld cases (positions x values, over %zu requests, header and "
                "data block), %ld answered ERR_OK, wrong results: %ld.\n",
                tried, requests.size(), ok, wrong);
    EXPECT_EQ(wrong, 0);
    options = Options{};
    trace_settings = TraceSettings{};
    test_link = LinkBuffers{};
    test_whole_disk = WholeDisk{};
    test_exchange = Exchange{};
}

// A READ or WRITE beyond record 2,560 (track 40 on, or past sector 64 of
// track 39) is answered with the read or write error, and the image keeps
// its size and bytes.
TEST(DyrexGarbled, RequestsBeyondTheDiskAreRefused) {
    opt_x = 0;
    Drives drives{1};
    const Bytes before = file_bytes(drives.image(0).path());
    const struct {
        UCHAR track, sector;
    } places[] = {{40, 1}, {255, 64}, {39, 65}, {200, 0}, {39, 255}};
    for (const auto& p : places) {
        for (UCHAR fnc : {UCHAR(FNC_READ), UCHAR(FNC_WRITE)}) {
            Bytes request = {1, p.track, p.sector};
            if (fnc == FNC_WRITE)
                request = request + Bytes{0} + Bytes(SECSIZE, 0x77);
            const Outcome out = play({fnc, request, SOH, CLEAN, 0}, drives.disks);
            EXPECT_EQ(out.code, fnc == FNC_READ ? ERR_READ : ERR_WRITE)
                << "track " << int(p.track) << " sector " << int(p.sector);
            if (fnc == FNC_READ) {
                EXPECT_EQ(out.record, Bytes(SECSIZE, FILLBYTE));
            }
        }
    }
    EXPECT_EQ(file_bytes(drives.image(0).path()), before);
    struct stat st {};
    ASSERT_EQ(::stat(drives.image(0).path().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, DISK_BYTES);
    // The last record of the disk is still served.
    const Outcome last = play({UCHAR(FNC_READ), Bytes{1, 39, 64}, SOH, CLEAN, 0}, drives.disks);
    EXPECT_EQ(last.code, ERR_OK);
    EXPECT_EQ(last.record, record_pattern(DISK_RECORDS));
    options = Options{};
    trace_settings = TraceSettings{};
    test_link = LinkBuffers{};
    test_whole_disk = WholeDisk{};
    test_exchange = Exchange{};
}

} // namespace
