// optusage.cpp - the usage message, wrapped at 79 columns.

#include "optpriv.h"

#include <cstring>

using namespace getopts_private;

static constexpr std::size_t line_width = 79;

// Where the next item of `len` characters goes: after a space on this line,
// or at the margin of a new line. The first table entry may fill the first
// line only to one column short of the width.
static void place_item(FILE* fp, std::size_t len, std::size_t margin, int first, std::size_t& ll) {
    if (ll + 1 + len > line_width - static_cast<std::size_t>(first)) {
        std::fputc('\n', fp);
        for (std::size_t i = 0; i < margin; ++i)
            std::fputc(' ', fp);
        ll = margin;
    } else {
        std::fputc(' ', fp);
        ll += 1;
    }
    ll += len;
}

void optusage(const options_t* opts, const char* positionals, FILE* fp) {
    if (opts == nullptr || fp == nullptr || !opt_has_entries(opts->optvec))
        return;
    const char* cmdname = opts->cmdname != nullptr ? opts->cmdname : "";
    if (positionals == nullptr)
        positionals = "";

    std::fprintf(fp, "usage: %s", cmdname);
    std::size_t ll = std::strlen(cmdname) + 7;
    const std::size_t margin = ll + 1;
    int first = 1;

    for (const char* const* entry = opts->optvec; *entry != nullptr; ++entry) {
        if ((*entry)[0] == hidden_mark) {
            first = 0;
            continue;
        }
        // Measure first, so that an item of any length is placed and then
        // printed whole.
        item_sink measure;
        std::size_t len = render_item(opts->optctrls, *entry, measure);
        place_item(fp, len, margin, first, ll);
        item_sink out;
        out.fp = fp;
        (void)render_item(opts->optctrls, *entry, out);
        first = 0;
    }
    place_item(fp, std::strlen(positionals), margin, first, ll);
    std::fputs(positionals, fp);
    std::fputc('\n', fp);
    std::fflush(fp);
}
