// px8sim must notice a server that answers wrongly: a fake server on a
// pseudo-terminal plays the floppy unit's side and spoils one thing in its
// answer; px8sim has to report it (and report nothing for a right answer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "model.h"
#include "pty.h"
#include "px8.h"

using namespace px8sim;

namespace {

enum class Spoil {
    nothing,
    result_code,         // READ answered with ERR_READ
    record_byte,         // one byte of the record differs (checksums right)
    header_function,     // the result header names another function
    header_source,       // the result header comes from the other unit
    data_checksum,       // every result data block has a bad checksum
    missing_etx,         // the data block has no ETX (checksum right)
    ack_bad_checksum,    // a request header with a bad checksum is acknowledged
    no_resend_after_nak, // a NAK for the result header is ignored
    track_order,         // track message 5 says LO_TRK 6
    track_code,          // track message 10 reports ERR_WRITE
    track_resent,        // a track header is sent again after a NAK
};

struct Fake {
    int fd;
    Spoil spoil;
    Record record;
    std::atomic<bool> stop{false};

    Bytes take(size_t n) {
        Bytes got;
        while (got.size() < n && !stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            std::uint8_t b = 0;
            if (read(fd, &b, 1) == 1)
                got.push_back(b);
        }
        return got;
    }
    void give(const Bytes& b) { (void)!write(fd, b.data(), b.size()); }

    // One result message (or track message) and its closing EOTs.
    void answer(std::uint8_t unit, std::uint8_t fnc, const Bytes& result, bool track) {
        Bytes header = wire_header(0x01, WIRE_PX8, unit, fnc, std::uint8_t(result.size() - 1));
        if (spoil == Spoil::header_function)
            header = wire_header(0x01, WIRE_PX8, unit, fnc + 1, std::uint8_t(result.size() - 1));
        if (spoil == Spoil::header_source)
            header = wire_header(0x01, WIRE_PX8, unit ^ 3, fnc, std::uint8_t(result.size() - 1));
        Bytes data = wire_data(result);
        if (spoil == Spoil::data_checksum)
            data.back() ^= 0x01;
        if (spoil == Spoil::missing_etx) {
            data[data.size() - 2] = 0x00;
            data.back() = wire_checksum(data.data(), data.size() - 1);
        }
        give(header);
        Bytes a = take(1);
        if (a == Bytes{WIRE_NAK}) {
            const bool again =
                track ? spoil == Spoil::track_resent : spoil != Spoil::no_resend_after_nak;
            if (again)
                give(header);
            a = take(1);
        }
        give(data);
        a = take(1);
        // A result is sent again after a NAK (a track message is not).
        for (int tries = 0; tries < 5 && a == Bytes{WIRE_NAK}; ++tries) {
            if (!track)
                give(data);
            a = take(1);
        }
        give(Bytes{WIRE_EOT});
        (void)take(1);
    }

    void serve() {
        (void)take(1); // EOT
        const Bytes selection = take(4);
        give(Bytes{WIRE_ACK});
        Bytes header = take(7);
        if (spoil != Spoil::ack_bad_checksum && header.size() == 7 &&
            wire_checksum(header.data(), 6) != header[6]) {
            give(Bytes{WIRE_NAK});
            header = take(7);
        }
        give(Bytes{WIRE_ACK});
        if (header.size() != 7)
            return;
        (void)take(header[5] + 4u);
        give(Bytes{WIRE_ACK});
        (void)take(1); // EOT
        const std::uint8_t unit = header[2], fnc = header[4];
        if (fnc == FN_READ) {
            Bytes result(record.begin(), record.end());
            if (spoil == Spoil::record_byte)
                result[77] ^= 0x10;
            result.push_back(spoil == Spoil::result_code ? RC_READ : RC_OK);
            answer(unit, fnc, result, false);
        } else {
            for (int t = 0; t < TRACKS && !stop; ++t) {
                if (t > 0)
                    (void)take(1); // the PX-8's EOT before the next track
                const int lo = spoil == Spoil::track_order && t == 5 ? 6 : t;
                const std::uint8_t rc = spoil == Spoil::track_code && t == 10 ? RC_WRITE : RC_OK;
                answer(unit, fnc, Bytes{0, static_cast<std::uint8_t>(lo), rc}, true);
            }
        }
        while (!stop) // swallow whatever comes after
            (void)take(1);
    }
};

struct Case {
    const char* name;
    Spoil spoil;
    std::uint8_t function;
    const char* fault;    // or ""
    const char* reported; // a part of the failure px8sim must report, or "" for none
    Px8Rule rule = Px8Rule::flush;
};

std::vector<std::string> run_against_fake(const Case& c) {
    const dyrex_test::RawPty pty;
    const int master = pty.master();
    const int slave = pty.slave_fd();

    Fake fake{slave, c.spoil, {}, {}};
    for (int i = 0; i < RECORD_SIZE; ++i)
        fake.record[static_cast<size_t>(i)] = static_cast<std::uint8_t>(i * 5 + 1);
    std::thread server([&fake] { fake.serve(); });

    Line line;
    line_open(line, master, slave, 0, 1, nullptr);
    Px8 px8;
    px8.line = &line;
    // Half a second is time enough for the fake to answer.
    px8.settings = px8_use_rule(c.rule);
    px8.settings.answer_s = 0.5;
    px8.settings.restarts = 0;
    Request r;
    r.function = c.function;
    r.track = 4;
    if (*c.fault) {
        Fault f;
        std::string why;
        EXPECT_EQ(fault_parse(c.fault, f, why), 1) << why;
        r.faults.push_back(f);
    }
    Expect e;
    if (c.function == FN_READ) {
        e.check_data = true;
        e.data = fake.record;
    } else {
        e.track_messages = true;
        e.track_codes.assign(TRACKS, RC_OK);
    }
    Answer a;
    (void)px8_exchange(px8, r, a);
    fake.stop = true;
    server.join();
    return model_check(e, a, r);
}

class E2ePx8simChecks : public ::testing::TestWithParam<Case> {};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

TEST_P(E2ePx8simChecks, ReportsWhatTheServerGotWrong) {
    const Case& c = GetParam();
    const std::vector<std::string> failures = run_against_fake(c);
    std::string all;
    for (const auto& f : failures)
        all += f + "\n";
    if (*c.reported == '\0') {
        EXPECT_TRUE(failures.empty()) << all;
    } else {
        EXPECT_NE(all.find(c.reported), std::string::npos) << "reported:\n" << all;
    }
}

INSTANTIATE_TEST_SUITE_P(
    E2ePx8simAnswers, E2ePx8simChecks,
    ::testing::Values(
        Case{"RightRead", Spoil::nothing, FN_READ, "", ""},
        Case{"ResultCode", Spoil::result_code, FN_READ, "", "expected ERR_OK (0x00), got ERR_READ"},
        Case{"RecordByte", Spoil::record_byte, FN_READ, "",
             "differs from the expected one at byte 77"},
        Case{"HeaderFunction", Spoil::header_function, FN_READ, "", "carries function 0x78"},
        Case{"HeaderSource", Spoil::header_source, FN_READ, "", "comes from 0x32"},
        Case{"DataChecksum", Spoil::data_checksum, FN_READ, "", "data block checksum"},
        Case{"MissingEtx", Spoil::missing_etx, FN_READ, "", "where ETX belongs"},
        Case{"AckOfBadChecksum", Spoil::ack_bad_checksum, FN_READ, "sum@hdr",
             "acknowledged a request header whose checksum was wrong"},
        Case{"NoResendAfterNak", Spoil::no_resend_after_nak, FN_READ, "nak@ack-hdr",
             "did not send it again"},
        Case{"RightResendAfterNak", Spoil::nothing, FN_READ, "nak@ack-data", ""},
        Case{"RightFormat", Spoil::nothing, FN_FORMAT, "", ""},
        Case{"TrackOrder", Spoil::track_order, FN_FORMAT, "",
             "track message 5 names HI_TRK 0x00 LO_TRK 0x06"},
        Case{"TrackCode", Spoil::track_code, FN_FORMAT, "", "track message 10 reports ERR_WRITE"},
        Case{"TrackResentAfterNak", Spoil::track_resent, FN_FORMAT, "nak@ack-hdr#3",
             "sent it again (it must wait for the ACK)"},
        Case{"TrackWaitsAfterNak", Spoil::nothing, FN_FORMAT, "nak@ack-data#3", ""},
        // The firmware rule checks the same answers.
        Case{"RightReadFirmware", Spoil::nothing, FN_READ, "", "", Px8Rule::firmware},
        Case{"DataChecksumFirmware", Spoil::data_checksum, FN_READ, "", "data block checksum",
             Px8Rule::firmware},
        Case{"NoResendAfterNakFirmware", Spoil::no_resend_after_nak, FN_READ, "nak@ack-hdr",
             "did not send it again", Px8Rule::firmware},
        Case{"RightFormatFirmware", Spoil::nothing, FN_FORMAT, "", "", Px8Rule::firmware}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(E2ePx8simModel, ImageCheckFindsOneWrongByte) {
    const std::string path = ::testing::TempDir() + "px8sim_model_check.img";
    Bytes bytes(4096, 0xE5);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), 4096);
    }
    Model model;
    std::string why;
    ASSERT_EQ(model_load(model, 0, path, why), 1);
    EXPECT_EQ(model_compare_file(model.drives[0], why), 1);
    model.drives[0].bytes[1000] = 0x00;
    EXPECT_EQ(model_compare_file(model.drives[0], why), -1);
    EXPECT_NE(why.find("byte 1000 (record 8) is 0xe5"), std::string::npos) << why;
    model.drives[0].bytes.resize(4224, 0xE5);
    model.drives[0].bytes[1000] = 0xE5;
    EXPECT_EQ(model_compare_file(model.drives[0], why), -1);
    EXPECT_NE(why.find("4096 bytes long"), std::string::npos) << why;
    std::remove(path.c_str());
}

TEST(E2ePx8simModel, PredictsTheServersAnswers) {
    Model model;
    model.drives[0].known = true;
    model.drives[0].bytes.assign(3 * 64 * 128 + 10 * 128, 0x11); // 3 tracks and 10 records
    model.drives[1].known = true;
    model.drives[1].write_protected = true;
    Request r;
    r.function = FN_READ;
    r.track = 3;
    r.sector = 10;
    EXPECT_EQ(model_expect(model, r, {}).code, RC_OK);
    r.sector = 11;
    EXPECT_EQ(model_expect(model, r, {}).code, RC_READ);
    r.sector = 0;
    r.track = 0;
    EXPECT_EQ(model_expect(model, r, {}).code, RC_READ);
    r.function = FN_WRITE;
    r.drive = 2;
    EXPECT_EQ(model_expect(model, r, {}).code, RC_WRITEP);
    r.function = FN_COPY;
    r.drive = 1;
    EXPECT_EQ(model_expect(model, r, {}).code, RC_WRITEP);
    model.drives[1].write_protected = false;
    const Expect copy = model_expect(model, r, {});
    ASSERT_TRUE(copy.track_messages);
    EXPECT_EQ(copy.track_codes[2], RC_OK);
    EXPECT_EQ(copy.track_codes[3], RC_WRITE); // its last record is beyond the source
}
