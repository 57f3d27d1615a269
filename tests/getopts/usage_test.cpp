// Usage text: one item per option under each style, and the layout of the
// message at 79 columns.

#include "getopts.h"
#include "tempdir.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct ItemCase {
    unsigned ctrls;
    const char* optspec;
    const char* item;
};

TEST(GetoptsUsageItem, EveryKindAndStyle) {
    const ItemCase cases[] = {
        {0, "h|help", "[-h|--help]"},
        {0, "v", "[-v]"},
        {0, "v|", "[-v]"},
        {0, "p:port", "[-p|--port <value>]"},
        {0, "p:", "[-p <value>]"},
        {0, "l?level", "[-l|--level [<value>]]"},
        {0, "f+file", "[-f|--file <value> ...]"},
        {0, "t*tag", "[-t|--tag [<value> ...]]"},
        {0, " |verbose", "[--verbose]"},
        {0, " :name", "[--name <value>]"},
        {0, "-x:debug", ""},
        {0, "-?|", ""},
        {0, " |", ""},
        {0, "c: spaced", "[-c <value>]"},
        {0, "", ""},
        {OPT_LONGSTYLE, "h|help", "[-help]"},
        {OPT_LONGSTYLE, "p:port", "[-port <value>]"},
        {OPT_LONGSTYLE, "v", "[-v]"},
        {OPT_LONGSTYLE, " |verbose", "[-verbose]"},
        {OPT_LONGSTYLE | OPT_STRICT, "v", ""},
        {OPT_LONGSTYLE | OPT_STRICT, "h|help", "[-help]"},
        {OPT_SHORTSTYLE, "h|help", "[-h]"},
        {OPT_SHORTSTYLE, "p:port", "[-p <value>]"},
        {OPT_SHORTSTYLE, " |verbose", "[-verbose]"},
        {OPT_SHORTSTYLE | OPT_STRICT, " |verbose", ""},
        {OPT_SHORTSTYLE | OPT_STRICT, "f+file", "[-f <value> ...]"},
        {OPT_SHORTSTYLE | OPT_LONGSTYLE, "h|help", "[-h]"},
        {OPT_SHORTSTYLE | OPT_LONGSTYLE, " |verbose", "[-verbose]"},
        {OPT_QUIET | OPT_PLUS, "h|help", "[-h|--help]"},
    };
    for (const ItemCase& c : cases) {
        char buf[OPT_ITEM_SIZE];
        std::memset(buf, 'X', sizeof buf);
        int len = fmt_opt(c.ctrls, c.optspec, buf);
        EXPECT_STREQ(buf, c.item) << "flags " << c.ctrls << " entry \"" << c.optspec << "\"";
        EXPECT_EQ(len, static_cast<int>(std::strlen(c.item))) << c.optspec;
    }
}

// An item longer than the buffer: the buffer keeps 255 characters and its
// terminator and nothing beyond; the result is the whole length.
TEST(GetoptsUsageItem, LongerThanTheBuffer) {
    const std::string name(400, 'n');
    const std::string entry = "a:" + name;
    const std::string item = "[-a|--" + name + " <value>]";
    std::vector<char> area(OPT_ITEM_SIZE + 16, '#');
    int len = fmt_opt(0, entry.c_str(), area.data());
    EXPECT_EQ(len, static_cast<int>(item.size()));
    EXPECT_EQ(std::string(area.data()), item.substr(0, OPT_ITEM_SIZE - 1));
    for (std::size_t i = OPT_ITEM_SIZE; i < area.size(); ++i)
        ASSERT_EQ(area[i], '#') << "written past the buffer at " << i;
}

// What print writes into a fully buffered temporary file, read back through
// its descriptor without flushing here: what arrives shows print flushed.
std::string printed_by(const char* name, const char* const* table, unsigned ctrls,
                       const std::function<void(const options_t*, FILE*)>& print) {
    // A file of this test's own: Windows' tmpfile() makes its files in the
    // drive's root, where test programs running side by side can take each
    // other's names, and then gives none.
    const std::string dir = dyrex_test::make_temp_dir("dyrex-usage");
    FILE* fp = dir.empty() ? nullptr : std::fopen((dir + "/usage.txt").c_str(), "w+b");
    if (fp == nullptr)
        return "(cannot make a temporary file)";
    static char buffer[1 << 16];
    std::setvbuf(fp, buffer, _IOFBF, sizeof buffer);
    options_t* opts = optinit(name, table);
    optctrl(opts, ctrls);
    print(opts, fp);
    optfree(opts);
    std::string text;
    char chunk[4096];
    if (::lseek(fileno(fp), 0, SEEK_SET) != 0)
        return "(cannot seek the temporary file)";
    for (auto n = ::read(fileno(fp), chunk, sizeof chunk); n > 0;
         n = ::read(fileno(fp), chunk, sizeof chunk))
        text.append(chunk, static_cast<std::size_t>(n));
    std::fclose(fp);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return text;
}

std::string usage_of(const char* name, const char* const* table, const char* positionals,
                     unsigned ctrls = 0) {
    return printed_by(name, table, ctrls, [positionals](const options_t* opts, FILE* fp) {
        optusage(opts, positionals, fp);
    });
}

// One line per described option, hidden ones too, in the table's order;
// an option without a description is left out, a long item gets its own line.
TEST(GetoptsHelp, OneLinePerDescribedOption) {
    const char* const table[] = {"h|help", "-?|", "p:port", "-x:debug", " |an-option-with-a-long-name",
                                 "q", nullptr};
    const char* const help[] = {"print this help", nullptr, "the serial port", "debug level",
                                "a long one", "quiet", nullptr};
    const std::string text = printed_by("prog", table, 0, [&help](const options_t* opts, FILE* fp) {
        opthelp(opts, help, fp);
    });
    EXPECT_EQ(text, "  -h|--help               print this help\n"
                    "  -p|--port <value>       the serial port\n"
                    "  -x|--debug <value>      debug level\n"
                    "  --an-option-with-a-long-name\n"
                    "                          a long one\n"
                    "  -q                      quiet\n");
}

const char* const server_table[] = {"h|help",  "-?|",    "-l:logfile", "p:port",   "r:readonly",
                                    "s|speed", "u:unit", "v|verbose",  "-x:debug", nullptr};

TEST(GetoptsUsage, ServerMessage) {
    EXPECT_EQ(usage_of("/opt/bin/dyrex", server_table, "[disk files...]"),
              "usage: dyrex [-h|--help] [-p|--port <value>] [-r|--readonly <value>]\n"
              "             [-s|--speed] [-u|--unit <value>] [-v|--verbose] [disk files...]\n");
}

TEST(GetoptsUsage, StylesFromTheRecord) {
    const char* const table[] = {"h|help", "p:port", "v", nullptr};
    EXPECT_EQ(usage_of("prog", table, "files", OPT_LONGSTYLE),
              "usage: prog [-help] [-port <value>] [-v] files\n");
    EXPECT_EQ(usage_of("prog", table, "files", OPT_SHORTSTYLE),
              "usage: prog [-h] [-p <value>] [-v] files\n");
}

// A long-only flag whose item is "[--" + name + "]".
std::string flag_of_length(std::size_t item_len, char fill) {
    return " |" + std::string(item_len - 4, fill);
}
std::string item_of(const std::string& entry) {
    return "[--" + entry.substr(2) + "]";
}

TEST(GetoptsUsage, FirstLineLimits) {
    // "usage: prog" is 11 columns; a space and the first item may reach
    // column 78: an item of 66 fits, one of 67 goes to the next line.
    const std::string fits = flag_of_length(66, 'a');
    const std::string wraps = flag_of_length(67, 'b');
    const std::string margin(12, ' ');
    {
        const char* const table[] = {fits.c_str(), nullptr};
        EXPECT_EQ(usage_of("prog", table, "x"),
                  "usage: prog " + item_of(fits) + "\n" + margin + "x\n");
    }
    {
        const char* const table[] = {wraps.c_str(), nullptr};
        EXPECT_EQ(usage_of("prog", table, "x"),
                  "usage: prog\n" + margin + item_of(wraps) + "\n" + margin + "x\n");
    }
    {
        // After a hidden first entry the first visible item may reach 79.
        const char* const table[] = {"-x:debug", wraps.c_str(), nullptr};
        EXPECT_EQ(usage_of("prog", table, "x"),
                  "usage: prog " + item_of(wraps) + "\n" + margin + "x\n");
    }
}

TEST(GetoptsUsage, LaterItemsFillTo79) {
    // "usage: prog [-h|--help]" is 23 columns; a space and an item of 55
    // end at column 79, an item of 56 wraps.
    const std::string fits = flag_of_length(55, 'a');
    const std::string wraps = flag_of_length(56, 'b');
    const char* const fit_table[] = {"h|help", fits.c_str(), nullptr};
    const char* const wrap_table[] = {"h|help", wraps.c_str(), nullptr};
    const std::string margin(12, ' ');
    const std::string fit_line = "usage: prog [-h|--help] " + item_of(fits);
    EXPECT_EQ(fit_line.size(), 79u);
    EXPECT_EQ(usage_of("prog", fit_table, ""), fit_line + "\n" + margin + "\n");
    EXPECT_EQ(usage_of("prog", wrap_table, "[x]"),
              "usage: prog [-h|--help]\n" + margin + item_of(wraps) + " [x]\n");
}

TEST(GetoptsUsage, LongCommandName) {
    const std::string name(60, 'c');
    const char* const table[] = {"h|help", "v|verbose", nullptr};
    const std::string margin(68, ' ');
    EXPECT_EQ(usage_of(name.c_str(), table, "[files]"),
              "usage: " + name + "\n" + margin + "[-h|--help]\n" + margin + "[-v|--verbose]\n" +
                  margin + "[files]\n");
}

TEST(GetoptsUsage, ItemTooLongForAnyLine) {
    const std::string name(300, 'n');
    const std::string entry = "a:" + name;
    const char* const table[] = {"h|help", entry.c_str(), "v|verbose", nullptr};
    EXPECT_EQ(usage_of("prog", table, "[files]"),
              "usage: prog [-h|--help]\n" + std::string(12, ' ') + "[-a|--" + name + " <value>]\n" +
                  std::string(12, ' ') + "[-v|--verbose] [files]\n");
}

TEST(GetoptsUsage, SpacesOfEmptyItems) {
    const char* const hidden_only[] = {"-x:debug", "-?|", nullptr};
    EXPECT_EQ(usage_of("prog", hidden_only, "[files]"), "usage: prog [files]\n");
    const char* const one[] = {"h|help", nullptr};
    EXPECT_EQ(usage_of("prog", one, ""), "usage: prog [-h|--help] \n");
    const char* const blank[] = {" |", "h|help", nullptr};
    EXPECT_EQ(usage_of("prog", blank, "x"), "usage: prog  [-h|--help] x\n");
}

TEST(GetoptsUsage, NoTableNoMessage) {
    const char* const empty[] = {nullptr};
    EXPECT_EQ(usage_of("prog", empty, "[files]"), "");
    EXPECT_EQ(usage_of("prog", nullptr, "[files]"), "");
}

} // namespace
