// px8sim's request words, fault texts and timing summary.
#include <gtest/gtest.h>

#include "faults.h"
#include "job.h"
#include "timing.h"

using namespace px8sim;

// Checks the text forms px8sim takes in and the timing report it gives out. A request line goes
// through job_split, which cuts it into words, and job_parse, which turns the words into a Job
// holding the request bytes, the faults to inject and the expected outcome. Fault texts have a
// parser of their own, whose result can be written back as text. Refusals return -1 and must leave
// a reason in the string passed along.
static Job parse(const std::string& line) {
    Job job;
    std::string why;
    // A function that returns a value cannot use ASSERT_EQ, so after a failed parse the Job is
    // still returned and the caller's own checks run on it.
    EXPECT_EQ(job_parse(job_split(line), job, why), 1) << line << ": " << why;
    return job;
}

// A drive letter stands for a unit and a drive byte: d and e are drives 1 and 2 of 0x31, f and g
// those of 0x32. The numeric form unit/drive also lets through values that no letter gives, such
// as drive 3 or unit 0x33. What a line leaves out becomes drive 1, track 0, sector 1.
TEST(E2ePx8simWords, RequestsAndTheirBytes) {
    const struct {
        const char* line;
        std::uint8_t function, unit, drive, track, sector;
    } cases[] = {
        {"read d 4 1", FN_READ, 0x31, 1, 4, 1},
        {"READ E: 39 64", FN_READ, 0x31, 2, 39, 64},
        {"write g 0 0x10 fill=e5", FN_WRITE, 0x32, 2, 0, 16},
        {"read 2/3 0 1", FN_READ, 0x32, 3, 0, 1},
        {"read 0x33/1 0 1", FN_READ, 0x33, 1, 0, 1},
        {"writehst 2", FN_WRITEHST, 0x32, 1, 0, 1},
        {"reset f", FN_RESET, 0x32, 1, 0, 1},
        {"change 1 drive=2", FN_CHANGE, 0x31, 2, 0, 1},
        {"copy e", FN_COPY, 0x31, 1, 0, 1}, // COPY's drive byte is 1 unless drive= says
        {"copy 1 drive=2", FN_COPY, 0x31, 2, 0, 1},
        {"format f", FN_FORMAT, 0x32, 1, 0, 1},
        {"reset 1 fn=0x7b", 0x7B, 0x31, 1, 0, 1},
    };
    for (const auto& c : cases) {
        const Job job = parse(c.line);
        EXPECT_EQ(job.request.function, c.function) << c.line;
        EXPECT_EQ(job.request.unit, c.unit) << c.line;
        EXPECT_EQ(job.request.drive, c.drive) << c.line;
        EXPECT_EQ(job.request.track, c.track) << c.line;
        EXPECT_EQ(job.request.sector, c.sector) << c.line;
    }
    const Job text = parse("write d 1 1 text=\"Hi there\" wtype=1 expect=writep");
    EXPECT_EQ(std::string(text.request.data.begin(), text.request.data.begin() + 8), "Hi there");
    // The text fills bytes 0 to 7 of the record, and the byte after it is the CP/M end-of-file
    // mark 0x1A.
    EXPECT_EQ(text.request.data[8], 0x1A);
    EXPECT_EQ(text.request.write_type, 1);
    EXPECT_EQ(text.expect.code, RC_WRITEP);
    EXPECT_TRUE(parse("reset 2 expect=none").request.expect_unanswered);
    const Job faulted = parse("read d 0 1 fault=sum@hdr fault=nak@ack-data data=fill:41");
    // A repeated fault= adds to the list instead of replacing the earlier one.
    EXPECT_EQ(faulted.request.faults.size(), 2u);
    EXPECT_TRUE(faulted.expect.has_data);
    EXPECT_EQ(faulted.expect.data[127], 0x41);
}

TEST(E2ePx8simWords, BadRequestsAreRefusedWithAReason) {
    const char* bad[] = {"",
                         "erase d",
                         "read d 4",
                         "read h 0 1",
                         "read d 256 1",
                         "write d 0 1",
                         "write d 0 1 fill=zz",
                         "read d 0 1 expect=maybe",
                         "read d 0 1 fault=sum@eot",
                         "read d 0 1 color=red",
                         "write d 0 1 hex=0102030"};
    for (const char* line : bad) {
        Job job;
        std::string why;
        EXPECT_EQ(job_parse(job_split(line), job, why), -1) << line;
        EXPECT_FALSE(why.empty()) << line;
    }
}

TEST(E2ePx8simWords, ScriptLinesSplitIntoWords) {
    // Quotes keep their inner spaces, both of them between b and c, and are themselves dropped; an
    // unquoted # ends the line.
    EXPECT_EQ(job_split("  write d 0 1 text=\"a b  c\"  # note"),
              (std::vector<std::string>{"write", "d", "0", "1", "text=a b  c"}));
    EXPECT_TRUE(job_split("# only a comment").empty());
}

// A text reads kind[:arg][@point][#track]. A missing number is stored as -1, which keeps drop:0
// apart from a plain drop, and a missing point depends on the kind: hdr for sum, ack_hdr for nak.
TEST(E2ePx8simWords, FaultTexts) {
    const struct {
        const char* text;
        FaultKind kind;
        FaultPoint point;
        int arg, track;
    } good[] = {
        {"sum", FaultKind::sum, FaultPoint::hdr, -1, -1},
        {"sum@data", FaultKind::sum, FaultPoint::data, -1, -1},
        {"nak", FaultKind::nak, FaultPoint::ack_hdr, -1, -1},
        {"nak@ack-data#39", FaultKind::nak, FaultPoint::ack_data, -1, 39},
        {"garbage:7@close", FaultKind::garbage, FaultPoint::close, 7, -1},
        {"drop:0@sel", FaultKind::drop, FaultPoint::sel, 0, -1},
        {"silence:250@end#3", FaultKind::silence, FaultPoint::end, 250, 3},
        {"drop@lead#1", FaultKind::drop, FaultPoint::lead, -1, 1},
    };
    for (const auto& g : good) {
        Fault f;
        std::string why;
        ASSERT_EQ(fault_parse(g.text, f, why), 1) << g.text << ": " << why;
        EXPECT_EQ(f.kind, g.kind) << g.text;
        EXPECT_EQ(f.point, g.point) << g.text;
        EXPECT_EQ(f.arg, g.arg) << g.text;
        EXPECT_EQ(f.track, g.track) << g.text;
        Fault again;
        EXPECT_EQ(fault_parse(fault_text(f), again, why), 1) << fault_text(f);
    }
    // Parts that are valid alone can be refused together: sum does not go with an answer point nor
    // nak with a block point, sum takes no number, lead needs a track and hdr takes none.
    for (const char* bad : {"noise", "sum@ack-hdr", "nak@hdr", "sum:3", "drop@lead", "garbage:0",
                            "drop@hdr#2", "nak@ack-hdr#40", "garbage@nowhere"}) {
        Fault f;
        std::string why;
        EXPECT_EQ(fault_parse(bad, f, why), -1) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
    // The fixed seed makes the 200 bytes the same on each run. The range keeps junk clear of bytes
    // with a meaning on the line, such as STX 0x02, ETX 0x03 and the unit id 0x31.
    std::mt19937 rng(5);
    for (auto b : fault_junk(200, rng)) {
        EXPECT_GE(b, 0x40);
        EXPECT_LE(b, 0x7E);
    }
}

TEST(E2ePx8simWords, TimingPercentiles) {
    std::vector<double> s;
    for (int i = 1; i <= 100; ++i)
        s.push_back(i / 1000.0);
    // The percentile is one of the samples, not a value between two: the 50th of 100 is 0.050,
    // where interpolation would give 0.0505.
    EXPECT_DOUBLE_EQ(timing_percentile(s, 50), 0.050);
    EXPECT_DOUBLE_EQ(timing_percentile(s, 99), 0.099);
    EXPECT_DOUBLE_EQ(timing_percentile({0.3}, 99), 0.3);
    EXPECT_DOUBLE_EQ(timing_percentile({}, 50), 0.0);

    Timing t;
    t.start = 0;
    t.end = 2;
    // Times go in as seconds and come out as milliseconds. The write has its first flag set, so it
    // counts among the 2 requests over 2 seconds but not under "clean", whose median is the read's
    // 10 ms alone.
    timing_add(t, FN_READ, 0.010, false, false);
    timing_add(t, FN_WRITE, 0.030, true, false);
    Px8 px8;
    const std::string json = timing_json(t, px8);
    EXPECT_NE(json.find("\"requests\":2"), std::string::npos) << json;
    EXPECT_NE(json.find("\"requests_per_second\":1.00"), std::string::npos) << json;
    EXPECT_NE(json.find("\"clean\":{\"count\":1,\"median_ms\":10.000"), std::string::npos) << json;
    EXPECT_NE(json.find("\"WRITE\":{\"count\":1"), std::string::npos) << json;
}
