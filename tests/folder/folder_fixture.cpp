// The folder drive's test fixture (see folder_fixture.h).
#include "folder_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "capture.h"
#include "folder.h"
#include "image.h"
#include "names.h"
#include "tempdir.h"
#include "volume.h"

namespace fs = std::filesystem;

namespace {

// A path that cannot be opened gives empty bytes, not an error, so a missing file compares equal
// to an empty one; names() or exists() tells them apart.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A scratch folder of its own, for the images dyrexkit's code works on.
struct Scratch {
    std::string path;
    Scratch() { path = dyrex_test::make_temp_dir("dyrex-folder-work"); }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs op on the volume `disk` written to an image file, and returns the
// image's bytes afterwards. The volume library's messages are left aside.
template <typename Op> Bytes on_image(const Bytes& disk, Op op) {
    // Declared first, so the scratch folder is destroyed only after the return value has been read
    // from it.
    Scratch s;
    const std::string image = s.path + "/disk.img";
    write_file(image, disk);
    {
        // The inner block ends the Volume's life before the image is read back. If the open fails,
        // op is skipped and the bytes come back as they went in.
        vol::Volume v;
        if (vol::open(v, image, vol::Access::write).ok)
            op(v);
    }
    return read_file(image);
}

} // namespace

void Folder::SetUp() {
    dir = dyrex_test::make_temp_dir("dyrex-folder");
}

// The drive is closed before its folder is removed, and a failed test keeps its folder for
// inspection.
void Folder::TearDown() {
    if (fp != nullptr)
        close();
    if (HasFailure()) {
        std::fprintf(stderr, "The folder of this test is kept in %s.\n", dir.c_str());
        return;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void Folder::put(const std::string& name, const Bytes& data) const {
    write_file(dir + "/" + name, data);
}

Bytes Folder::bytes(const std::string& name) const {
    return read_file(dir + "/" + name);
}

bool Folder::exists(const std::string& name) const {
    return fs::exists(dir + "/" + name);
}

// A missing subfolder yields an empty list, because the error_code form of the iterator then
// starts at its end. The sort is by byte value, so REPORT.TXT comes before keep.bin.
std::vector<std::string> Folder::names(const std::string& sub) const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sub.empty() ? dir : dir + "/" + sub, ec))
        if (!e.is_directory())
            found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

FoldVol* Folder::open(bool writable, bool verbose, bool text) {
    char why[160] = "";
    dyrex_test::CaptureStdout();
    fp = fold_open(dir.c_str(), writable ? 1 : 0, 'd', verbose ? 1 : 0, text ? 1 : 0, why,
                   sizeof why);
    out = dyrex_test::GetCapturedStdout();
    // On a refusal the reason joins the messages, so a test that prints out shows both.
    if (fp == nullptr)
        out += why;
    return fp;
}

int Folder::close() {
    dyrex_test::CaptureStdout();
    const int rc = fold_close(fp);
    out = dyrex_test::GetCapturedStdout();
    // Cleared so that TearDown does not close the same volume twice.
    fp = nullptr;
    return rc;
}

void Folder::send(const std::vector<RecordWrite>& writes) {
    dyrex_test::CaptureStdout();
    // EXPECT, unlike ASSERT, lets the remaining records go out after one is refused. Record 256
    // goes to byte offset 32768.
    for (const RecordWrite& w : writes)
        EXPECT_EQ(fold_put(fp, long(w.record) * 128, w.data.data(), 128), 1)
            << "record " << w.record;
    out = dyrex_test::GetCapturedStdout();
}

Bytes Folder::volume() const {
    Bytes disk(std::size_t(RECORDS) * 128);
    EXPECT_EQ(fold_get(fp, 0, disk.data(), disk.size()), 1);
    return disk;
}

std::map<std::string, Bytes> Folder::cpm_files() const {
    std::map<std::string, Bytes> files;
    (void)on_image(volume(), [&](vol::Volume& v) {
        for (int i = 0; i < v.count; ++i) {
            char name[13];
            fcbtostr(name, v.entries[i]);
            // A file with several directory entries is read once, at its first; a 70000-byte file
            // has three.
            if (files.count(name) != 0)
                continue;
            vol::Key key;
            std::memcpy(key.data(), v.entries[i], NAME_KEY);
            Bytes data;
            if (vol::read_file(v, key, name, data, false).ok)
                files[name] = data;
        }
    });
    return files;
}

// Works on a copy: disk stays as it was, so a test sets it from volume() again before the next
// operation.
Bytes Px8::write(const std::string& name, const Bytes& data, int user) const {
    return on_image(disk, [&](vol::Volume& v) {
        vol::WriteRequest rq;
        rq.shown = name;
        rq.user = user;
        (void)vol::write_file(v, data, rq);
    });
}

Bytes Px8::erase(const std::string& name) const {
    return on_image(disk, [&](vol::Volume& v) {
        vol::Key key;
        make_key(key.data(), 0, name.c_str());
        (void)vol::erase(v, key, name);
    });
}

Bytes Px8::rename(const std::string& from, const std::string& to) const {
    Bytes after = disk;
    std::uint8_t old_key[NAME_KEY], new_key[NAME_KEY];
    make_key(old_key, 0, from.c_str());
    make_key(new_key, 0, to.c_str());
    // The directory starts at byte 32768 (record 256) and holds 64 entries of 32 bytes. The loop
    // runs through all slots because a long file has several entries. Only the 11 name and type
    // bytes change; byte 0 and the rest of the entry stay.
    for (int slot = 0; slot < 64; ++slot) {
        std::uint8_t* e = after.data() + 32768 + 32 * slot;
        if (name_matches(e, old_key))
            std::memcpy(e + 1, new_key + 1, 11);
    }
    return after;
}

std::vector<RecordWrite> Px8::changes(const Bytes& after) const {
    std::vector<RecordWrite> data, directory;
    for (int r = 0; r < RECORDS; ++r) {
        const auto from = std::size_t(r) * 128;
        if (std::equal(after.begin() + long(from), after.begin() + long(from + 128),
                       disk.begin() + long(from)))
            continue;
        RecordWrite w{r, Bytes(after.begin() + long(from), after.begin() + long(from + 128))};
        (r >= DIR_FIRST && r < DIR_END ? directory : data).push_back(w);
    }
    // Directory records go last, so an entry arrives after the data it lists; tests reorder the
    // result for other sequences.
    data.insert(data.end(), directory.begin(), directory.end());
    return data;
}

Bytes padded(Bytes data, std::uint8_t fill) {
    // Rounds up to whole records: 300 bytes become 384, while 0 and 128 stay as they are.
    data.resize((data.size() + 127) / 128 * 128, fill);
    return data;
}

Bytes pattern(std::size_t size, unsigned seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = std::uint8_t((i * 131 + seed * 7 + (i >> 7) * seed) ^ (i >> 11));
    return b;
}
