// The floppy command handler: unit selection, drive selection, and the exact
// result of each function.
#include <cstring>

#include "capture.h"
#include "drives.h"
#include "server_fixture.h"

namespace {

using dyrex_test::CaptureStdout;
using dyrex_test::GetCapturedStdout;

// Drives the floppy command handler without a serial line. A test lays out four drive slots, sets
// the globals current_unit, dbglvl and opt_v as it needs, puts a request into inmsg and calls
// epsp_dest, disk_check or epsp_act. It then compares the status, the printed message, the result
// blocks and, for requests that could write, the image files. Slots 0 and 1 belong to unit 0x31,
// slots 2 and 3 to unit 0x32, and 5 means both "no unit" and "no drive".
class ServerCommand : public ServerTest {};

// The states differ in what they do to a unit: with both slots OFF it refuses selection, while an
// ABSENT slot leaves the unit answering and only makes requests for that drive fail.
constexpr auto RW = Slot::rw;
constexpr auto RO = Slot::ro;
constexpr auto ABSENT = Slot::absent;
constexpr auto OFF = Slot::off;

void select_unit(int dst) {
    // The destination is the second byte and the sender, 0x22, the third. The first byte stays
    // 0x31 even when dst is 0x32, so the unit must be taken from the second.
    inmsg.init = {0x31, std::uint8_t(dst), 0x22, 0x05};
}

// The result header the handler must build for a request to `unit`.
Bytes expected_header(int unit, int fnc, int siz) {
    // The ids trade places in the reply: the sender 0x22 becomes the destination and the unit the
    // source.
    return header_block(0x22, unit, fnc, siz);
}

// The record at track/sector of image i.
Bytes record_of(int image, int track, int sector) {
    // Records are numbered from 1 with 64 to a track, so track 39 sector 64 is 39 * 64 + 64 =
    // 2560, the last one.
    return record_pattern(image, unsigned(track * 64 + sector));
}

// The result code follows the record, which makes 129 payload bytes and, with STX, ETX and
// checksum, a block of 132.
Bytes read_result(const Bytes& record, UCHAR code) {
    return data_block(concat(record, {code}));
}

Bytes write_request(int drive, int track, int sector, int wtype, const Bytes& record) {
    return concat(
        {std::uint8_t(drive), std::uint8_t(track), std::uint8_t(sector), std::uint8_t(wtype)},
        record);
}

TEST_F(ServerCommand, SelectionOfServedAndUnservedUnits) {
    const struct {
        const char* what;
        std::array<Slot, NDISKS> slots;
        int before;
        int dst;
        int result;
        int unit;
    } cases[] = {
        {"FDD1", {RW, RW, RW, RW}, -1, 0x31, 1, 0x31},
        {"FDD2", {RW, RW, RW, RW}, -1, 0x32, 1, 0x32},
        {"FDD1 with only e: absent", {RW, ABSENT, OFF, OFF}, -1, 0x31, 1, 0x31},
        {"FDD1 whose first file is missing still answers",
         {ABSENT, RW, OFF, OFF},
         -1,
         0x31,
         1,
         0x31},
        {"FDD2 switched off", {RW, RW, OFF, OFF}, 0x31, 0x32, -1, 5},
        {"FDD1 switched off", {OFF, OFF, RW, RW}, -1, 0x31, -1, 5},
        {"another device", {RW, RW, RW, RW}, 0x32, 0x22, -1, 5},
        {"unit id 0", {RW, RW, RW, RW}, 0x31, 0x00, -1, 5},
    };
    for (const auto& c : cases) {
        Drives drives(c.slots, 1);
        test_exchange.unit = c.before;
        select_unit(c.dst);
        EXPECT_EQ(epsp_dest(test_exchange, &inmsg, drives.table()), c.result) << c.what;
        EXPECT_EQ(test_exchange.unit, c.unit) << c.what;
    }
}

TEST_F(ServerCommand, DiskCheckPerFunctionAndUnit) {
    const struct {
        std::array<Slot, NDISKS> slots;
        int unit;
        int fnc;
        int drive;
        int index;
    } cases[] = {
        {{RW, RW, RW, RW}, 0x31, 0x77, 1, 0},
        {{RW, RW, RW, RW}, 0x31, 0x77, 2, 1},
        {{RW, RW, RW, RW}, 0x32, 0x77, 1, 2},
        {{RW, RW, RW, RW}, 0x32, 0x78, 2, 3},
        {{RW, RW, RW, RW}, 0x32, 0x7C, 2, 3},
        {{RO, RO, RO, RO}, 0x31, 0x78, 1, 0},
        {{RW, RW, RW, RW}, 0x31, 0x77, 0, 5},
        {{RW, RW, RW, RW}, 0x31, 0x77, 3, 5},
        {{RW, ABSENT, RW, RW}, 0x31, 0x77, 2, 5},
        {{RW, RW, RW, OFF}, 0x32, 0x7C, 2, 5},
        {{RW, RW, RW, RW}, 5, 0x77, 1, 5},
        {{RW, RW, RW, RW}, -1, 0x77, 1, 5},
        // WRITEHST: the unit's first drive, whatever the drive code.
        {{RW, ABSENT, RW, RW}, 0x31, 0x79, 2, 0},
        {{RW, RW, RW, RW}, 0x32, 0x79, 0, 2},
        {{ABSENT, RW, RW, RW}, 0x31, 0x79, 1, 5},
        {{RW, RW, RW, RW}, 5, 0x79, 1, 5},
        // COPY: the destination, both drives present, whatever the drive code.
        {{RW, RW, RW, RW}, 0x31, 0x7A, 1, 1},
        {{RW, RW, RW, RW}, 0x32, 0x7A, 9, 3},
        {{RW, ABSENT, RW, RW}, 0x31, 0x7A, 1, 5},
        {{RW, RW, ABSENT, RW}, 0x32, 0x7A, 1, 5},
        {{RW, RW, RW, ABSENT}, 0x32, 0x7A, 1, 5},
        // Functions without a drive.
        {{RW, RW, RW, RW}, 0x31, 0x0D, 1, 5},
        {{RW, RW, RW, RW}, 0x31, 0x0E, 1, 5},
        {{RW, RW, RW, RW}, 0x31, 0x7B, 1, 5},
    };
    for (const auto& c : cases) {
        Drives drives(c.slots, 1);
        test_exchange.unit = c.unit;
        put_request(c.unit, c.fnc, {std::uint8_t(c.drive)});
        EXPECT_EQ(disk_check(test_exchange, &inmsg, drives.table()), c.index)
            << "unit " << c.unit << " fnc " << std::hex << c.fnc << " drive " << c.drive;
    }
}

TEST_F(ServerCommand, ReadResults) {
    const struct {
        const char* what;
        int unit;
        int drive, track, sector;
        int level;
        int status;
        Bytes data;
        const char* message;
    } cases[] = {
        {"d: track 0 sector 1", 0x31, 1, 0, 1, 0, 1, read_result(record_of(0, 0, 1), ERR_OK),
         "Good data read at d: track 0 sector 1.\n"},
        {"g: last record", 0x32, 2, 39, 64, 0, 1, read_result(record_of(3, 39, 64), ERR_OK),
         "Good data read at g: track 39 sector 64.\n"},
        {"track 1 sector 0 is record 64", 0x31, 2, 1, 0, 0, 1,
         read_result(record_of(1, 0, 64), ERR_OK), "Good data read at e: track 1 sector 0.\n"},
        {"record 0", 0x31, 1, 0, 0, 0, -1, read_result(Bytes(128, 0xE5), ERR_READ),
         "Bad data read at d: track 0 sector 0.\n"},
        {"record 0 at level 12", 0x31, 1, 0, 0, 12, 1, read_result(Bytes(128, 0xE5), ERR_OK),
         "Good data read at d: track 0 sector 0.\n"},
        {"beyond the end", 0x31, 1, 40, 1, 0, -1, read_result(Bytes(128, 0xE5), ERR_READ),
         "Cannot read CP/M sector 2561.\nBad data read at d: track 40 sector 1.\n"},
        {"drive code 0", 0x31, 0, 0, 1, 0, -1, read_result(Bytes(128, 0xE5), ERR_SELECT),
         "Bad disk select for read.\n"},
        {"drive code 3", 0x31, 3, 0, 1, 0, -1, read_result(Bytes(128, 0xE5), ERR_SELECT),
         "Bad disk select for read.\n"},
        {"no unit selected", 5, 1, 0, 1, 0, -1, read_result(Bytes(128, 0xE5), ERR_SELECT),
         "Bad disk select for read.\n"},
    };
    for (const auto& c : cases) {
        Drives drives({RW, RW, RW, RW});
        test_exchange.unit = c.unit;
        dbglvl = c.level;
        opt_v = 1;
        put_request(c.unit, 0x77,
                    {std::uint8_t(c.drive), std::uint8_t(c.track), std::uint8_t(c.sector)});
        CaptureStdout();
        EXPECT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()),
                  c.status)
            << c.what;
        EXPECT_EQ(GetCapturedStdout(), c.message) << c.what;
        EXPECT_EQ(result_header(), expected_header(c.unit, 0x77, 0x80)) << c.what;
        EXPECT_EQ(result_data().size(), 132u) << c.what;
        EXPECT_EQ(result_data(), c.data) << c.what;
    }
}

TEST_F(ServerCommand, ReadOfZeroRecordIsByteExact) {
    Drives drives({RW, RW, RW, RW});
    drives.set_contents(0, Bytes(128, 0x00));
    test_exchange.unit = 0x31;
    put_request(0x31, 0x77, {1, 0, 1});
    ASSERT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), 1);
    // SOH, format 1, ids swapped, READ, siz 0x80, checksum.
    EXPECT_EQ(result_header(), (Bytes{0x01, 0x01, 0x22, 0x31, 0x77, 0x80, 0xB4}));
    Bytes data{0x02};
    data.resize(129, 0x00);
    data.push_back(0x00); // ERR_OK
    data.push_back(0x03);
    data.push_back(0xFB);
    EXPECT_EQ(result_data(), data);
}

TEST_F(ServerCommand, WriteResults) {
    const Bytes fresh(128, 0x42);
    const struct {
        const char* what;
        std::array<Slot, NDISKS> slots;
        int unit;
        int drive, track, sector;
        bool short_request;
        int status;
        UCHAR code;
        int written; // slot whose image changed, -1 for none
        const char* message;
    } cases[] = {
        {"e: track 2 sector 3",
         {RW, RW, RW, RW},
         0x31,
         2,
         2,
         3,
         false,
         1,
         ERR_OK,
         1,
         "Good data write at e: track 2 sector 3.\n"},
        {"f: last record",
         {RW, RW, RW, RW},
         0x32,
         1,
         39,
         64,
         false,
         1,
         ERR_OK,
         2,
         "Good data write at f: track 39 sector 64.\n"},
        {"record 0 cannot be written",
         {RW, RW, RW, RW},
         0x31,
         1,
         0,
         0,
         false,
         1,
         ERR_WRITE,
         -1,
         "Bad data write at d: track 0 sector 0.\n"},
        {"write-protected",
         {RO, RW, RW, RW},
         0x31,
         1,
         0,
         1,
         false,
         -1,
         ERR_WRITEP,
         -1,
         "Bad write type 2 for protected drive d:.\n"},
        {"absent drive",
         {RW, ABSENT, RW, RW},
         0x31,
         2,
         0,
         1,
         false,
         -1,
         ERR_SELECT,
         -1,
         "Bad disk select for write.\n"},
        {"request without a record",
         {RW, RW, RW, RW},
         0x31,
         1,
         0,
         1,
         true,
         1,
         ERR_WRITE,
         -1,
         "Bad data write at d: track 0 sector 1.\n"},
    };
    for (const auto& c : cases) {
        Drives drives(c.slots);
        test_exchange.unit = c.unit;
        opt_v = 1;
        Bytes request = write_request(c.drive, c.track, c.sector, 2, fresh);
        if (c.short_request) {
            request.resize(4);
        }
        put_request(c.unit, 0x78, request);
        CaptureStdout();
        EXPECT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()),
                  c.status)
            << c.what;
        EXPECT_EQ(GetCapturedStdout(), c.message) << c.what;
        EXPECT_EQ(result_header(), expected_header(c.unit, 0x78, 0)) << c.what;
        EXPECT_EQ(result_data(), data_block({c.code})) << c.what;
        for (int i = 0; i < NDISKS; ++i) {
            Bytes expected = image_bytes(i, DISK_RECORDS);
            if (i == c.written) {
                std::memcpy(expected.data() + (c.track * 64 + c.sector - 1) * 128, fresh.data(),
                            128);
            }
            EXPECT_EQ(drives.file(i).contents(), expected) << c.what << ", image " << i;
        }
    }
}

TEST_F(ServerCommand, WriteHistoryFlushesBothDrivesOfTheUnit) {
    const struct {
        const char* what;
        std::array<Slot, NDISKS> slots;
        int unit;
        int status;
        UCHAR code;
        const char* message;
    } cases[] = {
        {"FDD1 both drives",
         {RW, RW, RW, RW},
         0x31,
         1,
         ERR_OK,
         "Good write history for d:.\nGood write history for e:.\n"},
        {"FDD1 e: absent",
         {RW, ABSENT, OFF, OFF},
         0x31,
         1,
         ERR_OK,
         "Good write history for d:.\n"},
        {"FDD1 e: protected",
         {RW, RO, RW, RW},
         0x31,
         1,
         ERR_WRITE,
         "Good write history for d:.\nBad write history for e:.\n"},
        {"FDD2 f: protected",
         {RW, RW, RO, RW},
         0x32,
         1,
         ERR_WRITE,
         "Bad write history for f:.\nGood write history for g:.\n"},
        {"FDD1 d: absent",
         {ABSENT, RW, RW, RW},
         0x31,
         -1,
         ERR_SELECT,
         "Bad disk select for write history.\n"},
        {"no unit", {RW, RW, RW, RW}, 5, -1, ERR_SELECT, "Bad disk select for write history.\n"},
    };
    for (const auto& c : cases) {
        Drives drives(c.slots, 1);
        test_exchange.unit = c.unit;
        opt_v = 1;
        put_request(c.unit, 0x79, {1});
        CaptureStdout();
        EXPECT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()),
                  c.status)
            << c.what;
        EXPECT_EQ(GetCapturedStdout(), c.message) << c.what;
        EXPECT_EQ(result_header(), expected_header(c.unit, 0x79, 0)) << c.what;
        EXPECT_EQ(result_data(), data_block({c.code})) << c.what;
    }
}

TEST_F(ServerCommand, ResetAndChangeDeselectTheUnit) {
    for (int fnc : {0x0D, 0x0E}) {
        Drives drives({RW, RW, RW, RW});
        test_exchange.unit = 0x32;
        opt_v = 1;
        put_request(0x32, fnc, {1});
        CaptureStdout();
        EXPECT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), 1);
        EXPECT_EQ(GetCapturedStdout(),
                  fnc == 0x0D ? "FDC Reset message received.\n" : "FDC Change message received.\n");
        EXPECT_EQ(test_exchange.unit, 5);
        EXPECT_EQ(result_header(), expected_header(0x32, fnc, 0));
        EXPECT_EQ(result_data(), (Bytes{0x02, 0x00, 0x03, 0xFB}));

        // Until the next selection every request is a bad select.
        put_request(0x32, 0x77, {1, 0, 1});
        EXPECT_EQ(disk_check(test_exchange, &inmsg, drives.table()), 5);
        CaptureStdout();
        EXPECT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), -1);
        GetCapturedStdout();
        EXPECT_EQ(outmsg.data.dat[128], ERR_SELECT);

        select_unit(0x32);
        EXPECT_EQ(epsp_dest(test_exchange, &inmsg, drives.table()), 1);
        EXPECT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), 1);
        EXPECT_EQ(outmsg.data.dat[128], ERR_OK);
    }
}

TEST_F(ServerCommand, UnknownFunctionAnswersUnknown) {
    Drives drives({RW, RW, RW, RW}, 1);
    test_exchange.unit = 0x31;
    // An earlier result leaves another code in the result byte.
    outmsg.data.dat[0] = ERR_WRITE;
    put_request(0x31, 0x7B, {1});
    EXPECT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), -1);
    EXPECT_EQ(result_header(), expected_header(0x31, 0x7B, 0));
    EXPECT_EQ(result_data(), (Bytes{0x02, 0xFF, 0x03, 0xFC}));
}

TEST_F(ServerCommand, CopyAndFormatRefusedBeforeAnyTrack) {
    const struct {
        const char* what;
        std::array<Slot, NDISKS> slots;
        int unit;
        int fnc;
        int drive;
        UCHAR code;
    } cases[] = {
        {"COPY on FDD2 with g: absent", {RW, RW, RW, ABSENT}, 0x32, 0x7A, 1, ERR_SELECT},
        {"COPY on FDD2 with f: absent", {RW, RW, ABSENT, RW}, 0x32, 0x7A, 1, ERR_SELECT},
        {"COPY onto protected e:", {RW, RO, RW, RW}, 0x31, 0x7A, 1, ERR_WRITEP},
        {"FORMAT of protected g:", {RW, RW, RW, RO}, 0x32, 0x7C, 2, ERR_WRITEP},
        {"FORMAT of absent e:", {RW, ABSENT, RW, RW}, 0x31, 0x7C, 2, ERR_SELECT},
        {"FORMAT with no unit", {RW, RW, RW, RW}, 5, 0x7C, 1, ERR_SELECT},
    };
    for (const auto& c : cases) {
        Drives drives(c.slots);
        test_exchange.unit = c.unit;
        put_request(c.unit, c.fnc, {std::uint8_t(c.drive)});
        EXPECT_EQ(epsp_act(test_link, test_whole_disk, test_exchange, &inmsg, drives.table()), -1)
            << c.what;
        EXPECT_TRUE(scripted::writes().empty()) << c.what;
        EXPECT_EQ(result_header(), expected_header(c.unit, c.fnc, 2)) << c.what;
        EXPECT_EQ(result_data(), data_block({0x00, 0x00, c.code})) << c.what;
        for (int i = 0; i < NDISKS; ++i) {
            EXPECT_EQ(drives.file(i).contents(), image_bytes(i, DISK_RECORDS)) << c.what << i;
        }
    }
}

} // namespace
