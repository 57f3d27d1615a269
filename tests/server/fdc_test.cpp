// Whole-disk COPY and FORMAT through epsp_act, against a scripted PX-8 that
// acknowledges each track message as the real one does.
#include <climits>
#include <cstring>

#include "capture.h"
#include "command.h"
#include "drives.h"
#include "fdc.h"
#include "link.h"
#include "server_fixture.h"

namespace {

using dyrex_test::CaptureStdout;
using dyrex_test::GetCapturedStdout;

class ServerCopyFormat : public ServerTest {};

constexpr auto RW = Slot::rw;
constexpr auto RO = Slot::ro;
constexpr auto ABSENT = Slot::absent;

// The PX-8's side of the track exchange: ACK after the header and the data
// block, EOT after the server's EOT and, before every track but the first,
// one EOT more.
struct Px8 {
    int eots = 0;
    int headers = 0;
    bool nak_first_header = false;

    void operator()(const Bytes& sent) {
        if (sent.size() == 7 && sent[0] == SOH) {
            ++headers;
            if (nak_first_header && headers == 1) {
                scripted::queue_input({NAK});
            }
            scripted::queue_input({ACK});
        } else if (sent.size() == 6 && sent[0] == STX) {
            scripted::queue_input({ACK});
        } else if (sent == Bytes{EOT}) {
            scripted::queue_input({EOT});
            if (++eots < TRACKS) {
                scripted::queue_input({EOT});
            }
        }
    }
};

void answer_as_px8(Px8& px8) {
    scripted::set_responder([&px8](const Bytes& sent) { px8(sent); });
}

// The writes of `tracks` complete track messages with these result codes.
std::vector<Bytes> track_messages(int unit, int fnc, const std::vector<UCHAR>& codes) {
    std::vector<Bytes> writes;
    for (std::size_t t = 0; t < codes.size(); ++t) {
        writes.push_back(header_block(0x22, unit, fnc, 2));
        writes.push_back(data_block({0x00, std::uint8_t(t), codes[t]}));
        writes.push_back({EOT});
    }
    return writes;
}

std::vector<UCHAR> all_ok() {
    return std::vector<UCHAR>(TRACKS, ERR_OK);
}

TEST_F(ServerCopyFormat, FormatFillsRecordsOneTo2560WithForty) {
    Drives drives({RW, RW, RW, RW});
    // g: is empty on FDD2; f: is longer than a full disk.
    drives.set_contents(3, {});
    Bytes longer = image_bytes(2, DISK_RECORDS + 3);
    drives.set_contents(2, longer);
    Px8 px8;
    for (int drive : {2, 1}) {
        scripted::reset();
        px8 = Px8{};
        answer_as_px8(px8);
        test_exchange.unit = 0x32;
        put_request(0x32, 0x7C, {std::uint8_t(drive)});
        ASSERT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), 1)
            << drive;
        EXPECT_EQ(scripted::writes(), track_messages(0x32, 0x7C, all_ok())) << drive;
        EXPECT_EQ(scripted::pending_input(), 0u) << "every answer taken";
    }
    EXPECT_EQ(drives.file(3).contents(), Bytes(DISK_BYTES, 0xE5));
    Bytes expected = longer;
    std::fill(expected.begin(), expected.begin() + DISK_BYTES, 0xE5);
    EXPECT_EQ(drives.file(2).contents(), expected) << "bytes beyond the disk left alone";
    EXPECT_EQ(drives.file(0).contents(), image_bytes(0, DISK_RECORDS));
    EXPECT_EQ(drives.file(1).contents(), image_bytes(1, DISK_RECORDS));
    // The closing result, which the loop does not send after a success.
    EXPECT_EQ(result_data(), data_block({0xFF, 0xFF, ERR_OK}));
}

TEST_F(ServerCopyFormat, CopyCopiesFirstDriveOntoSecondWhateverTheDriveCode) {
    Drives drives({RW, RW, RW, RW});
    Bytes longer = image_bytes(1, DISK_RECORDS + 2);
    drives.set_contents(1, longer);
    Px8 px8;
    answer_as_px8(px8);
    test_exchange.unit = 0x31;
    opt_v = 1;
    put_request(0x31, 0x7A, {2});
    CaptureStdout();
    ASSERT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), 1);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(scripted::writes(), track_messages(0x31, 0x7A, all_ok()));
    Bytes expected = longer;
    Bytes source = image_bytes(0, DISK_RECORDS);
    std::copy(source.begin(), source.end(), expected.begin());
    EXPECT_EQ(drives.file(1).contents(), expected);
    EXPECT_EQ(drives.file(0).contents(), image_bytes(0, DISK_RECORDS));
    EXPECT_EQ(drives.file(2).contents(), image_bytes(2, DISK_RECORDS));
    std::string lines;
    for (int t = 0; t < TRACKS; ++t) {
        lines += "Copying track " + std::to_string(t) + ".\n";
    }
    EXPECT_EQ(out, lines);
}

TEST_F(ServerCopyFormat, VerboseFormatNamesEachTrackBeforeItsRecords) {
    Drives drives({RW, RW, RW, RW});
    Px8 px8;
    answer_as_px8(px8);
    test_exchange.unit = 0x31;
    opt_v = 1;
    // Each track's line must be out before that track's first record is
    // written: a record of the track fails, and its message follows the line.
    drives.set_contents(0, {});
    std::fclose(drives.table()[0].dsk_fp);
    drives.table()[0].dsk_fp = std::fopen(drives.file(0).path().c_str(), "rb");
    put_request(0x31, 0x7C, {1});
    CaptureStdout();
    ASSERT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), 1);
    std::string out = GetCapturedStdout();
    std::string expected;
    for (int t = 0; t < TRACKS; ++t) {
        expected += "Formatting track " + std::to_string(t) + ".\n";
        for (int j = 1; j <= 64; ++j) {
            expected += "Cannot write CP/M sector " + std::to_string(t * 64 + j) + ".\n";
        }
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(scripted::writes(),
              track_messages(0x31, 0x7C, std::vector<UCHAR>(TRACKS, ERR_WRITE)));
}

TEST_F(ServerCopyFormat, ShortSourceReportsTracksBeyondItsEnd) {
    Drives drives({RW, RW, RW, RW});
    // 100 records and a half: track 0 whole, track 1 broken off at 101.
    Bytes source = image_bytes(0, 101);
    source.resize(100 * SECSIZE + 64);
    drives.set_contents(0, source);
    Px8 px8;
    answer_as_px8(px8);
    test_exchange.unit = 0x31;
    put_request(0x31, 0x7A, {1});
    CaptureStdout();
    ASSERT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), 1);
    GetCapturedStdout();
    std::vector<UCHAR> codes(TRACKS, ERR_WRITE);
    codes[0] = ERR_OK;
    EXPECT_EQ(scripted::writes(), track_messages(0x31, 0x7A, codes));
    // Records 1 to 100 copied; the rest of e: unchanged.
    Bytes expected = image_bytes(1, DISK_RECORDS);
    std::memcpy(expected.data(), source.data(), 100 * SECSIZE);
    EXPECT_EQ(drives.file(1).contents(), expected);
}

#ifdef __GLIBC__
// A stream over memory whose record `bad` fails to read and to write, so
// a record in the middle of a track can fail while the track's last does not.
struct FlakyImage {
    Bytes bytes;
    long pos = 0;
    unsigned bad;

    bool hits_bad(std::size_t n) const {
        long first = long(bad - 1) * SECSIZE;
        return pos < first + SECSIZE && pos + long(n) > first;
    }
    static ssize_t read(void* c, char* buf, std::size_t n) {
        auto* self = static_cast<FlakyImage*>(c);
        if (self->hits_bad(n)) {
            return -1;
        }
        std::size_t left =
            self->pos < long(self->bytes.size()) ? self->bytes.size() - std::size_t(self->pos) : 0;
        std::size_t k = std::min(n, left);
        std::memcpy(buf, self->bytes.data() + self->pos, k);
        self->pos += long(k);
        return ssize_t(k);
    }
    static ssize_t write(void* c, const char* buf, std::size_t n) {
        auto* self = static_cast<FlakyImage*>(c);
        if (self->hits_bad(n)) {
            return -1;
        }
        if (self->bytes.size() < std::size_t(self->pos) + n) {
            self->bytes.resize(std::size_t(self->pos) + n);
        }
        std::memcpy(self->bytes.data() + self->pos, buf, n);
        self->pos += long(n);
        return ssize_t(n);
    }
    static int seek(void* c, off64_t* offset, int whence) {
        auto* self = static_cast<FlakyImage*>(c);
        long base = whence == SEEK_SET   ? 0
                    : whence == SEEK_CUR ? self->pos
                                         : long(self->bytes.size());
        self->pos = base + long(*offset);
        *offset = self->pos;
        return 0;
    }
    std::FILE* open() {
        cookie_io_functions_t io{&FlakyImage::read, &FlakyImage::write, &FlakyImage::seek, nullptr};
        std::FILE* fp = fopencookie(this, "rb+", io);
        setvbuf(fp, nullptr, _IONBF, 0);
        return fp;
    }
};

TEST_F(ServerCopyFormat, AFailedRecordInsideATrackIsReported) {
    const struct {
        const char* what;
        int fnc;
        int flaky_slot;
        unsigned bad;
    } cases[] = {
        {"COPY, source record 70 unreadable", 0x7A, 0, 70},
        {"COPY, destination record 1 unwritable", 0x7A, 1, 1},
        {"FORMAT, record 2500 unwritable", 0x7C, 0, 2500},
    };
    for (const auto& c : cases) {
        scripted::reset();
        Drives drives({RW, RW, ABSENT, ABSENT});
        FlakyImage flaky{image_bytes(c.flaky_slot, DISK_RECORDS), 0, c.bad};
        DISK table[NDISKS];
        std::memcpy(table, drives.table(), sizeof table);
        table[c.flaky_slot].dsk_fp = flaky.open();
        Px8 px8;
        answer_as_px8(px8);
        test_exchange.unit = 0x31;
        put_request(0x31, c.fnc, {1});
        CaptureStdout();
        ASSERT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, table), 1) << c.what;
        GetCapturedStdout();
        std::vector<UCHAR> codes = all_ok();
        codes[(c.bad - 1) / 64] = ERR_WRITE;
        EXPECT_EQ(scripted::writes(), track_messages(0x31, c.fnc, codes)) << c.what;
        std::fclose(table[c.flaky_slot].dsk_fp);
    }
}

#endif

TEST_F(ServerCopyFormat, LevelTwelveExchangesTheSameAndTouchesNoFile) {
    for (int fnc : {0x7A, 0x7C}) {
        scripted::reset();
        Drives drives({RW, RW, RW, RW}, 3);
        Px8 px8;
        answer_as_px8(px8);
        dbglvl = 12;
        test_exchange.unit = 0x31;
        put_request(0x31, fnc, {1});
        dyrex_test::CaptureStderr();
        ASSERT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), 1);
        dyrex_test::GetCapturedStderr();
        EXPECT_EQ(scripted::writes(), track_messages(0x31, fnc, all_ok()));
        EXPECT_EQ(drives.file(0).contents(), image_bytes(0, 3));
        EXPECT_EQ(drives.file(1).contents(), image_bytes(1, 3));
    }
}

// A PX-8 that has gone: each block of a track message goes out twice, and
// after two track messages that nobody answered the FORMAT ends as a stop
// ends it, with the tracks after them untouched.
TEST_F(ServerCopyFormat, SilentPx8EndsTheOperationAfterTwoUnansweredTracks) {
    Drives drives({RW, RW, RW, RW});
    const Bytes before = drives.file(2).contents();
    test_exchange.unit = 0x32;
    put_request(0x32, 0x7C, {1});
    ASSERT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), -1);
    std::vector<Bytes> twice;
    for (const Bytes& block : track_messages(0x32, 0x7C, {ERR_OK, ERR_OK})) {
        twice.push_back(block);
        twice.push_back(block);
    }
    EXPECT_EQ(scripted::writes(), twice);
    // Half-second reads: an ACK is given up after two (the block goes out
    // again after the first), an EOT after four; track 0 has no leading EOT.
    EXPECT_EQ(scripted::read_calls(), (2 + 2 + 4) * 2 + 4);
    const Bytes after = drives.file(2).contents();
    const std::size_t done = 2 * SECTORS_PER_TRACK * SECSIZE;
    EXPECT_EQ(Bytes(after.begin(), after.begin() + long(done)), Bytes(done, 0xE5));
    EXPECT_TRUE(std::equal(after.begin() + long(done), after.end(), before.begin() + long(done)))
        << "the tracks after the two unanswered ones are untouched";
    EXPECT_EQ(test_whole_disk.cut.fnc, FNC_FORMAT);
    EXPECT_EQ(test_whole_disk.cut.target, 2);
    EXPECT_EQ(test_whole_disk.cut.tracks, 2);
    EXPECT_EQ(fdc_started_over(test_whole_disk), 0);
}

// One track message wholly unanswered (track 3, its leading EOT included),
// the next answered: the operation goes on to its end.
TEST_F(ServerCopyFormat, OneUnansweredTrackMessageIsNoReasonToEnd) {
    Drives drives({RW, RW, RW, RW});
    constexpr int mute = 3;
    int last_data = -1; // the track of the last data block sent
    scripted::set_responder([&](const Bytes& sent) {
        if (sent.size() == 6 && sent[0] == STX)
            last_data = sent[2];
        const int track = sent[0] == SOH ? last_data + 1 : last_data;
        if (track == mute)
            return;
        scripted::queue_input({sent[0] == EOT ? EOT : ACK});
        if (sent[0] == EOT && track != mute - 1 && track + 1 < TRACKS)
            scripted::queue_input({EOT}); // the next track's leading EOT
    });
    test_exchange.unit = 0x31;
    put_request(0x31, 0x7C, {2});
    EXPECT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), 1);
    EXPECT_EQ(last_data, TRACKS - 1);
    EXPECT_EQ(test_whole_disk.cut.fnc, 0);
    EXPECT_EQ(drives.file(1).contents(), Bytes(DISK_BYTES, 0xE5));
}

// The PX-8's answers to the header of track 5 and to the next header (that
// one again, or track 6's); to everything else it answers as usual.
struct TrackAnswer {
    const char* what;
    std::vector<Bytes> answer, again; // an empty block: a read that brings nothing
    int headers;                      // times the header of track 5 goes out
    int result;                       // of epsp_act
    int started_over;                 // fdc_started_over(test_whole_disk) afterwards
};

TEST_F(ServerCopyFormat, AnswersToATrackHeader) {
    const Bytes sel = {0x31, 0x31, 0x22, ENQ};
    const TrackAnswer cases[] = {
        {"NAK, then silence: the header again", {{NAK}, {}}, {{ACK}}, 2, 1, 0},
        {"silence: the header again", {{}}, {{ACK}}, 2, 1, 0},
        {"silence twice: on as if acknowledged", {{}}, {{}}, 2, 1, 0},
        {"EOT: a new request ends the operation", {{EOT}}, {}, 1, -1, EOT},
        {"a selection: a new request ends it", {sel}, {}, 1, -1, 0x31},
        {"forty bytes of noise, then the ACK", {Bytes(40, 0x41), {ACK}}, {{ACK}}, 1, 1, 0},
    };
    for (const TrackAnswer& c : cases) {
        scripted::reset();
        Drives drives({RW, RW, RW, RW});
        Px8 px8;
        int headers = 0;
        scripted::set_responder([&](const Bytes& sent) {
            const bool header = sent.size() == 7 && sent[0] == SOH;
            headers += header ? 1 : 0;
            if (!header || headers < 6 || headers > 7) {
                px8(sent);
                return;
            }
            for (const Bytes& a : headers == 6 ? c.answer : c.again) {
                a.empty() ? scripted::queue_silence() : scripted::queue_input(a);
            }
        });
        test_exchange.unit = 0x31;
        put_request(0x31, 0x7C, {2});
        EXPECT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()),
                  c.result)
            << c.what;
        EXPECT_EQ(headers - 5, c.headers + (c.result == 1 ? TRACKS - 6 : 0)) << c.what;
        EXPECT_EQ(fdc_started_over(test_whole_disk), c.started_over) << c.what;
        EXPECT_EQ(fdc_started_over(test_whole_disk), 0) << "reading it clears it";
    }
}

TEST_F(ServerCopyFormat, NakInPlaceOfAckResendsNothing) {
    Drives drives({RW, RW, RW, RW}, 1);
    Px8 px8;
    px8.nak_first_header = true;
    answer_as_px8(px8);
    test_exchange.unit = 0x31;
    put_request(0x31, 0x7C, {2});
    opt_v = 1;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    opt_v = 0;
    EXPECT_EQ(scripted::writes(), track_messages(0x31, 0x7C, all_ok()));
    EXPECT_EQ(scripted::pending_input(), 0u);
    // Under -v the NAK is one line, after the track's own.
    EXPECT_NE(out.find("Formatting track 0.\nNAK received for the header of a track message of a "
                       "FORMAT for FDD1.\nFormatting track 1.\n"),
              std::string::npos)
        << out;
}

TEST_F(ServerCopyFormat, FailedSendEndsTheOperation) {
    // Writes of a track: header, data block, EOT. Fail each in turn on track 1.
    for (int failing = 3; failing < 6; ++failing) {
        scripted::reset();
        Drives drives({RW, RW, RW, RW});
        drives.set_contents(1, {});
        Px8 px8;
        answer_as_px8(px8);
        for (int i = 0; i < failing; ++i) {
            scripted::queue_write_result(INT32_MAX);
        }
        scripted::queue_write_result(0);
        test_exchange.unit = 0x31;
        put_request(0x31, 0x7C, {2});
        ASSERT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), -1)
            << failing;
        std::vector<Bytes> expected = track_messages(0x31, 0x7C, {ERR_OK, ERR_OK});
        expected.resize(std::size_t(failing) + 1);
        expected.back().clear();
        EXPECT_EQ(scripted::writes(), expected) << failing;
        // Tracks 0 and 1 were formatted before the send; none after.
        EXPECT_EQ(drives.file(1).contents(), Bytes(2 * 64 * SECSIZE, 0xE5)) << failing;
        // The closing result the loop then sends.
        EXPECT_EQ(result_header(), header_block(0x22, 0x31, 0x7C, 2));
        EXPECT_EQ(result_data(), data_block({0xFF, 0xFF, ERR_WRITE}));
    }
}

// A stop (signal) or a key during the operation ends it before its next
// track: no further record is touched, no further message sent, and the cut
// is kept for the shutdown to report. The key stays for the loop to read.
TEST_F(ServerCopyFormat, StopOrKeyEndsTheOperationBeforeItsNextTrack) {
    const struct {
        const char* what;
        int fnc;
        bool by_key;
        int source;
    } cases[] = {{"FORMAT e:, stop flag", 0x7C, false, -1},
                 {"COPY d: onto e:, key", 0x7A, true, 0}};
    for (const auto& c : cases) {
        scripted::reset();
        test_whole_disk.cut = FdcCut{};
        Drives drives({RW, RW, ABSENT, ABSENT});
        Px8 px8;
        scripted::set_responder([&](const Bytes& sent) {
            px8(sent);
            if (sent == Bytes{EOT} && px8.eots == 3) { // track 2 is over
                if (c.by_key)
                    scripted::queue_key('q');
                else
                    scripted::set_stop(true);
            }
        });
        test_exchange.unit = 0x31;
        put_request(0x31, c.fnc, {2});
        ASSERT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), -1)
            << c.what;
        EXPECT_EQ(scripted::writes(), track_messages(0x31, c.fnc, {ERR_OK, ERR_OK, ERR_OK}))
            << c.what;
        Bytes expected = image_bytes(1, DISK_RECORDS);
        const std::size_t done = 3 * 64 * SECSIZE;
        if (c.fnc == 0x7C)
            std::fill(expected.begin(), expected.begin() + long(done), 0xE5);
        else
            std::memcpy(expected.data(), image_bytes(0, 3 * 64).data(), done);
        EXPECT_EQ(drives.file(1).contents(), expected) << c.what;
        EXPECT_EQ(result_data(), data_block({0xFF, 0xFF, ERR_WRITE})) << c.what;
        EXPECT_EQ(test_whole_disk.cut.fnc, c.fnc) << c.what;
        EXPECT_EQ(test_whole_disk.cut.source, c.source) << c.what;
        EXPECT_EQ(test_whole_disk.cut.target, 1) << c.what;
        EXPECT_EQ(test_whole_disk.cut.tracks, 3) << c.what;
        EXPECT_EQ(scripted::pending_keys(), c.by_key ? 1u : 0u) << c.what;
    }
    test_whole_disk.cut = FdcCut{};
}

TEST_F(ServerCopyFormat, CopyNeedsBothDrivesAndASelectedUnit) {
    Drives drives({RW, ABSENT, RW, RW}, 1);
    put_request(0x31, 0x7A, {1});
    for (int unit : {0x31, 5, -1}) {
        test_exchange.unit = unit;
        EXPECT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), -1)
            << unit;
    }
    test_exchange.unit = 0x31;
    put_request(0x31, 0x7C, {2});
    EXPECT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), -1);
    // Handed a drive without a stream, the operations send nothing either.
    EXPECT_EQ(fdc_copy(test_link, test_whole_disk, test_exchange, &inmsg,
                       FdcDrive{&drives.table()[0], 0}, FdcDrive{nullptr, 1}),
              -1);
    EXPECT_EQ(fdc_format(test_link, test_whole_disk, test_exchange, &inmsg, FdcDrive{nullptr, 1}),
              -1);
    EXPECT_TRUE(scripted::writes().empty());
    EXPECT_EQ(scripted::read_calls(), 0);
}

TEST_F(ServerCopyFormat, WriteProtectedDestinationIsRefused) {
    Drives drives({RO, RW, RW, RO});
    const struct {
        int unit;
        int fnc;
        int drive;
        int result;
    } cases[] = {
        {0x32, 0x7A, 1, -1}, // onto g:, protected
        {0x31, 0x7C, 1, -1}, // format d:, protected
    };
    for (const auto& c : cases) {
        scripted::reset();
        test_exchange.unit = c.unit;
        put_request(c.unit, c.fnc, {std::uint8_t(c.drive)});
        EXPECT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()),
                  c.result);
        EXPECT_EQ(result_data(), data_block({0x00, 0x00, ERR_WRITEP}));
        EXPECT_TRUE(scripted::writes().empty());
    }
    for (int i = 0; i < NDISKS; ++i) {
        EXPECT_EQ(drives.file(i).contents(), image_bytes(i, DISK_RECORDS)) << i;
    }
    // The source's protection does not matter: d: copied onto e:.
    scripted::reset();
    Px8 px8;
    answer_as_px8(px8);
    test_exchange.unit = 0x31;
    put_request(0x31, 0x7A, {1});
    EXPECT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), 1);
    EXPECT_EQ(drives.file(1).contents(), image_bytes(0, DISK_RECORDS));
}

} // namespace
