/*
 * Gives the server tests a clean start and the data they compare with. ServerTest clears the
 * shared state before each test and resets the settings and script again afterwards. TempFile
 * keeps an image on disk for as long as the object lives, and the pattern functions produce its
 * predictable contents. For requests and answers, put_request fills inmsg as if the blocks had
 * arrived, and the result functions copy the reply out of outmsg.
 */
#include "server_fixture.h"

#include "tempdir.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

TempFile::TempFile(const Bytes& contents) {
    dir_ = dyrex_test::make_temp_dir("dyrex-test");
    path_ = dir_ + "/image.dsk";
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(contents.data()), std::streamsize(contents.size()));
}

TempFile::~TempFile() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

Bytes TempFile::contents() const {
    // size() returns -1 for a file that cannot be examined, which becomes an empty result here.
    Bytes bytes(std::size_t(std::max(size(), 0L)));
    std::ifstream in(path_, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

long TempFile::size() const {
    std::error_code ec;
    auto n = std::filesystem::file_size(path_, ec);
    return ec ? -1 : long(n);
}

void ServerTest::SetUp() {
    scripted::reset();
    options = Options{};
    trace_settings = TraceSettings{};
    test_link = LinkBuffers{};
    test_whole_disk = WholeDisk{};
    test_exchange = Exchange{};
}

void ServerTest::TearDown() {
    options = Options{};
    trace_settings = TraceSettings{};
    scripted::reset();
}

Bytes record_pattern(int image, unsigned record) {
    Bytes b(SECSIZE);
    for (int i = 0; i < SECSIZE; ++i) {
        b[std::size_t(i)] =
            std::uint8_t(record * 7 + unsigned(i) * 3 + unsigned(image) * 101 + (record >> 8) * 13);
    }
    // The record and image numbers in front keep records apart even where the formula above gives
    // equal bytes.
    b[0] = std::uint8_t(record);
    b[1] = std::uint8_t(record >> 8);
    b[2] = std::uint8_t(image);
    return b;
}

Bytes image_bytes(int image, unsigned records) {
    // Tests compare whole images often: build each one once.
    static std::map<std::pair<int, unsigned>, Bytes> made;
    auto [it, fresh] = made.try_emplace({image, records});
    if (fresh) {
        for (unsigned r = 1; r <= records; ++r) {
            Bytes p = record_pattern(image, r);
            it->second.insert(it->second.end(), p.begin(), p.end());
        }
    }
    return it->second;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes all(a.size() + b.size());
    std::copy(a.begin(), a.end(), all.begin());
    std::copy(b.begin(), b.end(), all.begin() + std::ptrdiff_t(a.size()));
    return all;
}

void put_request(int unit, int fnc, const Bytes& data) {
    // The size field holds the length less one, so data must have at least one byte.
    Bytes h = header_block(unit, 0x22, fnc, int(data.size()) - 1);
    std::memcpy(&inmsg.head, h.data(), h.size());
    Bytes d = data_block(data);
    std::memcpy(&inmsg.data, d.data(), d.size());
}

Bytes result_header() {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&outmsg.head);
    return Bytes(p, p + HEAD_LEN);
}

Bytes result_data() {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&outmsg.data);
    // siz + 1 data bytes plus STX, ETX and checksum; the reply's header must already be in outmsg.
    return Bytes(p, p + outmsg.head.siz + 4);
}
