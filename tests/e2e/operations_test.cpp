// px8sim's operations through the line (put, era, ren, load, get, dir,
// dump) against drives that refuse a request: the command fails with the
// request, its record and the result code, and reports nothing as done,
// even where px8sim's model expects the refusal (a D88 image's write
// protection, a record beyond a short image's end). The images hold a CP/M
// volume that dyrexkit made; each must be left as it was.
#include <fstream>
#include <iterator>

#include "d88_maker.h"
#include "e2e_fixture.h"

namespace {

class E2eOperations : public E2e {
  protected:
    // A flat volume with NOTES.TXT (four blocks, 1 to 4) in it, cut to size bytes
    // when size is given.
    ImageBytes volume(long size = 0) {
        if (flat.empty())
            flat = make_volume();
        ImageBytes bytes = flat;
        if (size > 0)
            bytes.resize(static_cast<std::size_t>(size));
        return bytes;
    }

  private:
    ImageBytes flat;

    // v.img, made by dyrexkit; hello.txt to copy in.
    ImageBytes make_volume() {
        std::string text;
        for (int i = 0; i < 150; ++i)
            text += "Line " + std::to_string(i) + " of the notes, which fill four blocks.\n";
        std::ofstream(dir + "/notes.txt") << text;
        std::ofstream(dir + "/hello.txt") << "hello\n";
        const std::string dyrexkit = DYREXKIT_BINARY;
        EXPECT_EQ(run_in_dir({dyrexkit, "-b", "v.img"}).status, 0);
        EXPECT_EQ(run_in_dir({dyrexkit, "-w", "v.img", "notes.txt"}).status, 0);
        std::ifstream in(dir + "/v.img", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

struct Refusal {
    std::vector<std::string> words; // after the --image word
    std::string request;            // the request refused, as px8sim names it
    std::string done;               // the report of success that must not come
};

// The first write of each command is refused ERR_WRITEP.
const Refusal protected_cases[] = {
    {{"put", "d", "hello.txt", "HELLO.TXT"}, "WRITE d: track 5 sector 17", "Wrote"},
    {{"put", "d", "hello.txt", "NOTES.TXT"}, "WRITE d: track 5 sector 17", "Wrote"},
    {{"era", "d", "NOTES.TXT"}, "WRITE d: track 4 sector 1", "Erased"},
    {{"ren", "d", "NOTES.TXT", "OLD.TXT"}, "WRITE d: track 4 sector 1", "Renamed"},
    {{"load", "d", "v.img"}, "WRITE d: track 0 sector 1", "Wrote"},
};

// Write-protected by the D88 image's own flag (which px8sim's model reads
// too), and by dyrex -r with px8sim told so (--protect).
TEST_F(E2eOperations, ARefusedWriteFailsTheCommand) {
    const ImageBytes notes = volume();
    for (bool d88 : {true, false}) {
        for (const Refusal& c : protected_cases) {
            SCOPED_TRACE((d88 ? "D88 " : "-r ") + c.words[0] + " " + c.words.back());
            if (d88)
                make_image('d', d88test::make_d88(notes, d88test::Layout().protect_it()).bytes);
            else
                make_image('d', notes);
            std::vector<std::string> words = {"--image=d=" + path('d')};
            if (!d88)
                words.push_back("--protect=d");
            words.insert(words.end(), c.words.begin(), c.words.end());
            if (!d88)
                words.insert(words.end(), {"--", "-r", "1", path('d')});
            const Px8simRun run = run_px8sim(words);
            EXPECT_EQ(run.status, 1) << describe(run);
            EXPECT_NE(run.err.find("px8sim: " + c.request + ": answered ERR_WRITEP (0xfd); " +
                                   c.words[0] + " stops here"),
                      std::string::npos)
                << describe(run);
            EXPECT_EQ(run.count(c.done), 0) << run.out;
            expect_images();
        }
    }
}

// A short flat image: records beyond its end are answered ERR_READ. Cut
// after the directory, the directory lists the file but its blocks cannot
// be read; cut inside the directory, not even the listing comes.
TEST_F(E2eOperations, AnUnreadableRecordFailsTheCommand) {
    const struct {
        long size;
        std::vector<std::string> words;
        int status;
        std::string request; // the request refused, or empty
        std::string done;
    } cases[] = {
        {34816, {"dir", "d"}, 0, "", "NOTES.TXT"},
        {34816, {"get", "d", "NOTES.TXT", "back.txt"}, 1, "READ d: track 4 sector 17", "Read the"},
        {34816, {"dump", "d", "copy.img"}, 1, "READ d: track 4 sector 17", "Read all"},
        {33000, {"dir", "d"}, 1, "READ d: track 4 sector 2", "directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + std::to_string(c.size));
        make_image('d', volume(c.size));
        std::vector<std::string> words = {"--image=d=" + path('d')};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Px8simRun run = run_px8sim(words);
        EXPECT_EQ(run.status, c.status) << describe(run);
        if (c.request.empty()) {
            EXPECT_EQ(run.count(c.done), 1) << run.out;
            continue;
        }
        EXPECT_NE(run.err.find("px8sim: " + c.request + ": answered ERR_READ (0xfa); " +
                               c.words[0] + " stops here"),
                  std::string::npos)
            << describe(run);
        EXPECT_EQ(run.count(c.done), 0) << run.out;
    }
    std::ifstream back(dir + "/back.txt");
    EXPECT_FALSE(back.good()) << "get made its file of records it could not read";
}

} // namespace
