// The library through the API: images uploaded, listed, downloaded,
// renamed and deleted in a folder of the test's own, and every bad name,
// bad image and unsafe change refused with the folder left as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "api_fixture.h"
#include "d88_maker.h"
#include "image.h"
#include "platform/lock.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;

std::string as_text(const d88test::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A name of the table as a JSON string's content: its %XX escapes decoded,
// then every byte that JSON would not take as it is written \u00XX (a byte
// that is not UTF-8 then makes the body malformed, which is refused too).
std::string json_text(const std::string& name) {
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // Both digits must lie inside the name, so "%4" and "%zz" stay as they are written. For
        // "%2F" the two digits give 0x2F, and i moves on by 2 here and by 1 in the loop, past the
        // whole escape.
        if (c == '%' && i + 2 < name.size() && std::isxdigit(static_cast<unsigned char>(name[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 2]))) {
            c = static_cast<unsigned char>(std::stoi(name.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        text += c < 0x20 || c == '"' || c == '\\' ? std::string(escaped) : std::string(1, static_cast<char>(c));
    }
    return text;
}

// Holds one good image of each kind, made anew for each test, and the helpers that work on the
// folder behind the server's back. Tests use write() and mount() to set a scene, call() to ask the
// server, and folder() before and after to show what changed on disk.
class LibraryApi : public control_test::ApiTest {
  protected:
    void SetUp() override {
        ApiTest::SetUp();
        flat_ = as_text(d88test::marked_disk(3));
        d88_ = as_text(d88test::make_d88(d88test::marked_disk(5)).bytes);
    }
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the next request. Nothing here checks the content, which lets a test plant a
    // file that an upload would refuse. A name may lead into a subfolder, provided that folder
    // exists.
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(fs::path(root_) / name, std::ios::binary) << bytes;
    }
    // Every entry of the folder with its bytes (folders as "<folder>").
    std::map<std::string, std::string> folder() const {
        std::map<std::string, std::string> seen;
        for (const auto& entry : fs::directory_iterator(root_)) {
            const std::string name = entry.path().filename().string();
            // The link test comes first because is_directory() follows a link. Links and folders
            // count by name alone, so a comparison of two snapshots does not show a change inside
            // a subfolder.
            if (entry.is_symlink() || entry.is_directory()) {
                seen[name] = "<other>";
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            seen[name] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        return seen;
    }
    // Describes the drive by hand, without opening the image. The name is the path in the folder
    // and library_name the bare entry name, and the kind is fixed as flat, so this suits flat
    // images.
    void mount(char letter, const std::string& name) {
        control::DriveView drive;
        drive.letter = letter;
        drive.kind = control::MediumKind::flat;
        drive.name = root_ + "/" + name;
        drive.library_name = name;
        backend_.set_drive(drive);
    }

    std::string flat_;
    std::string d88_;
};

TEST_F(LibraryApi, UploadsListsDownloadsRenamesAndDeletes) {
    // A new name answers 201; the upload further down that replaces an existing file answers 200.
    EXPECT_EQ(call("PUT", "/api/library/disk.img", flat_).status, 201);
    const auto put = call("PUT", "/api/library/Spiele%20A.d88", d88_);
    EXPECT_EQ(put.status, 201);
    EXPECT_NE(put.body.find(R"("kind":"d88")"), std::string::npos) << put.body;
    fs::create_directory(fs::path(root_) / "work");
    mount('e', "disk.img");

    const auto list = call("GET", "/api/library");
    EXPECT_EQ(list.status, 200);
    // The whole body is compared, so the order of entries and keys and the final newline count as
    // well. "Spiele A.d88" stands before "disk.img" because a capital S (0x53) is a smaller byte
    // than a small d (0x64). A folder is listed with size 0.
    EXPECT_EQ(list.body, R"({"library":[{"kind":"d88","mounted":[],"name":"Spiele A.d88","size":348848},)"
                         R"({"kind":"flat","mounted":["e"],"name":"disk.img","size":327680},)"
                         R"({"kind":"folder","mounted":[],"name":"work","size":0}]})" "\n");

    const auto got = call("GET", "/api/library/Spiele%20A.d88");
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.body == d88_);
    EXPECT_EQ(got.headers.at("content-type"), "application/octet-stream");
    EXPECT_EQ(got.headers.at("content-disposition"), "attachment; filename*=UTF-8''Spiele%20A.d88");

    EXPECT_EQ(call("POST", "/api/library/Spiele%20A.d88/rename", R"({"to": "games.d88"})").status, 200);
    // A flat image goes in under a name that ends in .d88: the ending does not decide which
    // content is taken.
    EXPECT_EQ(call("PUT", "/api/library/games.d88?replace=1", flat_).status, 200);
    EXPECT_EQ(call("DELETE", "/api/library/work").status, 200);
    // Both files now hold flat_, and work is gone because it was empty. disk.img is still there
    // unchanged, as no request touched it after its upload.
    const auto want = std::map<std::string, std::string>{{"disk.img", flat_}, {"games.d88", flat_}};
    EXPECT_TRUE(folder() == want);
    EXPECT_EQ(call("DELETE", "/api/library/games.d88").status, 200);
    EXPECT_EQ(folder().size(), 1U);
}

TEST_F(LibraryApi, RefusesUnsafeChangesAndChangesNothing) {
    write("disk.img", flat_);
    // 1000 bytes are no valid image. Written directly, the file still serves as a name that is
    // taken and as a source to rename.
    write("other.img", flat_.substr(0, 1000));
    fs::create_directory(fs::path(root_) / "full");
    write("full/file.txt", "x");
    fs::create_directory(fs::path(root_) / "empty");
    mount('d', "disk.img");
    std::string damaged = d88_;
    // Flipping the lowest bit makes the header claim 348849 bytes for a file of 348848, while the
    // length of the upload stays right.
    damaged[0x1C] ^= 1; // the size word no longer fits: a damaged D88 image
    struct Case {
        const char* what;
        const char* method;
        std::string target;
        std::string body;
        int status;
        const char* error;
    };
    // Each request has one ground for refusal. "existing name" sends a good image, so only the
    // taken name can be at fault, and "over a folder" asks for replace, so the folder itself must
    // be what stops it. The flat sizes miss by a single byte on either side, 327679 and 327681.
    // Cases on disk.img expect "mounted" even where replace is asked for, because drive d holds
    // it.
    const Case cases[] = {
        {"short flat", "PUT", "/api/library/new.img", flat_.substr(1), 422, "format"},
        {"long flat", "PUT", "/api/library/new.img", flat_ + "x", 422, "format"},
        {"damaged D88", "PUT", "/api/library/new.d88", damaged, 422, "format"},
        {"empty upload", "PUT", "/api/library/new.img", "", 422, "format"},
        {"existing name", "PUT", "/api/library/other.img", flat_, 409, "exists"},
        {"over a folder", "PUT", "/api/library/empty?replace=1", flat_, 409, "exists"},
        {"over a mounted one", "PUT", "/api/library/disk.img?replace=1", d88_, 409, "mounted"},
        {"rename mounted", "POST", "/api/library/disk.img/rename", R"({"to":"x.img"})", 409, "mounted"},
        {"rename onto one", "POST", "/api/library/other.img/rename", R"({"to":"disk.img","replace":true})", 409, "mounted"},
        {"rename, no replace", "POST", "/api/library/empty/rename", R"({"to":"other.img"})", 409, "exists"},
        {"rename, no body", "POST", "/api/library/other.img/rename", "to=x", 400, "body"},
        {"rename a missing one", "POST", "/api/library/gone.img/rename", R"({"to":"x.img"})", 404, "not-found"},
        {"delete mounted", "DELETE", "/api/library/disk.img", "", 409, "mounted"},
        {"delete a full folder", "DELETE", "/api/library/full", "", 409, "not-empty"},
        {"delete a missing one", "DELETE", "/api/library/gone.img", "", 404, "not-found"},
        {"download a folder", "GET", "/api/library/empty", "", 409, "folder"},
        {"another action", "POST", "/api/library/other.img/copy", "", 404, "not-found"},
        {"rename by GET", "GET", "/api/library/other.img/rename", "", 405, "method"},
        {"library by PUT", "PUT", "/api/library", "", 405, "method"},
    };
    // Taken once, since no case may change the folder. The comparison after each case names the
    // first one that did, and the cases after it would then fail as well.
    const auto before = folder();
    for (const Case& c : cases) {
        const auto answer = call(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        // The closing quote belongs to the search, so a longer error code with the same beginning
        // does not pass.
        EXPECT_NE(answer.body.find(std::string(R"("error":")") + c.error + "\""), std::string::npos)
            << c.what << ": " << answer.body;
        EXPECT_TRUE(folder() == before) << c.what;
    }
}

TEST_F(LibraryApi, RefusesNamesOutsideTheLibrary) {
    write("disk.img", flat_);
    // The names are spelled as in a URL. Besides separators, control bytes and dot names there are
    // Windows device names, refused on other platforms too, and three faults of UTF-8: the byte
    // FF, which it does not use, C0 AE, an overlong dot, and ED A0 80, half of a surrogate pair.
    // The 256 letters are one more than common file systems take in a name.
    const std::string names[] = {
        "..", ".", "..%2Fetc", "a%2Fb", "a%5Cb", "a%00b", "a%0Ab", ".hidden", ".upload-1", "trail.", "trail%20",
        "CON", "con.img", "Nul", "LPT1.d88", "COM9", "CONIN%24", "aux%20.txt", "a%3Ab", "a%2Ab", "%FF.img",
        "%C0%AE.img", "%ED%A0%80", std::string(256, 'n'),
        "%", "%4", "%zz", // not names in a path, only as they are in a rename's body
    };
    const auto before = folder();
    for (const std::string& name : names) {
        const std::string target = "/api/library/" + name;
        // The first pair fixes the element type as const char* and std::string, and the plain
        // braces convert to it. PUT sends a good image, so that only the name can be refused.
        for (const auto& [method, body] : {std::pair{"PUT", flat_}, {"GET", ""}, {"DELETE", ""}}) {
            const auto answer = call(method, target, body);
            EXPECT_EQ(answer.status, 400) << method << " " << name << ": " << answer.body;
            EXPECT_NE(answer.body.find(R"("error":"name")"), std::string::npos) << name;
        }
        // Skips "%", "%4" and "%zz". A JSON body has no percent escapes, so there they are plain
        // text with no broken escape to refuse. "%FF.img" is longer than 3 and goes on.
        if (name.front() == '%' && name.size() <= 3)
            continue;
        const auto renamed = call("POST", "/api/library/disk.img/rename", R"({"to": ")" + json_text(name) + "\"}");
        // Only the status is compared: a name that is not UTF-8 spoils the JSON body itself, and
        // the refusal may then speak of the body instead of the name.
        EXPECT_EQ(renamed.status, 400) << name << ": " << renamed.body;
    }
    EXPECT_TRUE(folder() == before);
    // A name with letters outside ASCII is a name like any other.
    EXPECT_EQ(call("PUT", "/api/library/%C3%BCbung.img", flat_).status, 201);
}

TEST_F(LibraryApi, RefusesAnImageThatAnotherProgramHolds) {
    write("disk.img", flat_);
    std::FILE* held = nullptr;
    // The hold lasts as long as this FILE stays open, so it must not be closed before the three
    // refusals have been seen.
    ASSERT_EQ(img_hold_name((fs::path(root_) / "disk.img").string().c_str(), &held), 1);
    ASSERT_NE(held, nullptr);
    const auto before = folder();
    EXPECT_EQ(call("DELETE", "/api/library/disk.img").status, 409);
    EXPECT_EQ(call("PUT", "/api/library/disk.img?replace=1", d88_).status, 409);
    const auto renamed = call("POST", "/api/library/disk.img/rename", R"({"to":"x.img"})");
    EXPECT_EQ(renamed.status, 409);
    EXPECT_NE(renamed.body.find(R"("error":"held")"), std::string::npos) << renamed.body;
    EXPECT_TRUE(folder() == before);
    // Ends the hold. The same DELETE that got 409 above now succeeds, which shows that the hold
    // was the reason.
    std::fclose(held);
    EXPECT_EQ(call("DELETE", "/api/library/disk.img").status, 200);
}

#ifndef _WIN32
TEST_F(LibraryApi, FollowsLinksOnlyInsideTheLibrary) {
    const std::string outside = dyrex_test::make_temp_dir("outside");
    std::ofstream(outside + "/secret.img", std::ios::binary) << flat_;
    write("disk.img", flat_);
    fs::create_symlink(root_ + "/disk.img", root_ + "/alias.img");
    fs::create_symlink(outside + "/secret.img", root_ + "/out.img");
    fs::create_symlink(outside, root_ + "/outdir");
    // The target would lie inside the library but does not exist. It is refused like the links
    // that lead outside.
    fs::create_symlink(root_ + "/nowhere", root_ + "/dangling.img");

    EXPECT_TRUE(call("GET", "/api/library/alias.img").body == flat_);
    const auto list = call("GET", "/api/library");
    EXPECT_NE(list.body.find(R"("name":"alias.img")"), std::string::npos);
    // Searches for the bare name, so that it may not turn up in any field of the list.
    for (const char* hidden : {"out.img", "outdir", "dangling.img"})
        EXPECT_EQ(list.body.find(hidden), std::string::npos) << hidden;
    for (const char* name : {"out.img", "outdir", "dangling.img"}) {
        EXPECT_EQ(call("GET", std::string("/api/library/") + name).status, 403) << name;
        // A good image with replace=1 leaves neither the format nor the existing name as a reason,
        // only the link.
        EXPECT_EQ(call("PUT", std::string("/api/library/") + name + "?replace=1", d88_).status, 403) << name;
        EXPECT_EQ(call("DELETE", std::string("/api/library/") + name).status, 403) << name;
    }
    // Read past the server, because a PUT that followed the link would have changed this file and
    // left the link looking the same.
    std::ifstream in(outside + "/secret.img", std::ios::binary);
    EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == flat_);
}
#endif

TEST_F(LibraryApi, SaysSoWithoutALibrary) {
    backend_.set_library("");
    const auto answer = call("GET", "/api/library");
    EXPECT_EQ(answer.status, 404);
    // A missing image answers 404 as well; the error code tells the two apart.
    EXPECT_NE(answer.body.find(R"("error":"no-library")"), std::string::npos);
}

} // namespace
