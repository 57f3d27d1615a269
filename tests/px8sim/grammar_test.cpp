// The fault grammar (the tables of kinds and points behind fault_parse)
// against what tells people about it: px8sim's help text, its manual page
// and the parser's own messages must each name every kind and every point.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "faults.h"

using namespace px8sim;

namespace {

std::string help_text() {
    std::string text;
    if (std::FILE* p = ::popen(PX8SIM_BINARY " --help", "r")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;)
            text.append(chunk, n);
        ::pclose(p);
    }
    return text;
}

// The manual page with roff's escaped hyphens as plain ones.
std::string manual_page() {
    std::ifstream in(PX8SIM_MANUAL);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

// The part of text from `from` up to `to`.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t start = text.find(from);
    if (start == std::string::npos)
        return "";
    const std::size_t end = text.find(to, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Whether name stands in text as a word of its own (not inside "res-hdr"
// when looking for "hdr").
bool names(const std::string& text, const std::string& name) {
    auto in_word = [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; };
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const bool starts = at == 0 || !in_word(text[at - 1]);
        const std::size_t after = at + name.size();
        if (starts && (after == text.size() || !in_word(text[after])))
            return true;
    }
    return false;
}

std::vector<std::string> both(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(Px8simFaultGrammar, HelpManualAndMessagesNameEveryKindAndPoint) {
    const std::vector<std::string> kinds = fault_kind_names(), points = fault_point_names();
    ASSERT_EQ(kinds.size(), 9u);
    ASSERT_EQ(points.size(), 15u);
    Fault f;
    std::string kind_message, point_message;
    ASSERT_EQ(fault_parse("bogus", f, kind_message), -1);
    ASSERT_EQ(fault_parse("sum@bogus", f, point_message), -1);
    const struct {
        const char* where;
        std::string text;
        std::vector<std::string> words;
    } places[] = {
        {"the help text", between(help_text(), "Faults (", "Retry rule"), both(kinds, points)},
        {"the manual page", between(manual_page(), ".SH FAULTS", ".SH RETRY"), both(kinds, points)},
        {"the message for a kind", kind_message, kinds},
        {"the message for a point", point_message, points},
    };
    for (const auto& place : places) {
        ASSERT_FALSE(place.text.empty()) << place.where;
        for (const std::string& word : place.words)
            EXPECT_TRUE(names(place.text, word)) << place.where << " does not name " << word;
    }
}
