// Shared pieces of the server core tests: a fixture that puts every global
// of the core back to its start-up value, temporary image files, and helpers
// to build requests the way the PX-8 sends them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "disk.h"
#include "epsp.h"
#include "epsp_blocks.h"
#include "exchange.h"
#include "fdc.h"
#include "scripted.h"
#include "tempdir.h"

using Bytes = scripted::Bytes;

// A file in a fresh temporary directory, removed with the object.
class TempFile {
  public:
    explicit TempFile(const Bytes& contents = {});
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    // The file's bytes as they are on disk now.
    Bytes contents() const;
    long size() const;

  private:
    std::string dir_;
    std::string path_;
};

// Every global of the core at its start-up value, the scripted line reset,
// buffers cleared, output captured on demand.
class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// The link buffers the tests hand to the link layer, the command handler
// and the trace, cleared by ServerTest for every test; the short names are
// the parts the tests fill and look at.
inline LinkBuffers test_link{};
inline EPSPMSG& inmsg = test_link.inmsg;
inline EPSPMSG& outmsg = test_link.outmsg;
inline UCHAR (&inbuff)[EPSP_BUFFSIZE] = test_link.inbuff;
inline UCHAR (&outbuff)[EPSP_BUFFSIZE] = test_link.outbuff;
// What the whole-disk operations leave, cleared by ServerTest as well.
inline WholeDisk test_whole_disk{};
// The selected unit and the last NAK, fresh for every test as well.
inline Exchange test_exchange{};

// 128 bytes that identify `record` of image `image`: no two records alike.
Bytes record_pattern(int image, unsigned record);
// An image of `records` records filled with record_pattern.
Bytes image_bytes(int image, unsigned records);

// Request blocks in inmsg, as the link layer leaves them: header with
// did = unit, sid = 0x22 (the PX-8), the function code and siz, and a data
// block carrying `data` with ETX and checksum.
void put_request(int unit, int fnc, const Bytes& data);

// The bytes of outmsg's header (7) and data block (siz + 4) as they go out.
Bytes result_header();
Bytes result_data();

// a followed by b. (Built at its full size: g++ 12 at -O3 warns falsely
// about inserting into a small vector.)
Bytes concat(const Bytes& a, const Bytes& b);

// Data block STX, data, ETX, checksum.
using dyrex_test::data_block;
// Header block SOH, 1, did, sid, fnc, siz, checksum.
inline Bytes header_block(int did, int sid, int fnc, int siz) {
    return dyrex_test::header_block(0x01, std::uint8_t(did), std::uint8_t(sid), std::uint8_t(fnc),
                                    std::uint8_t(siz));
}
