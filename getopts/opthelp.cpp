// opthelp.cpp - the help text: one described line per option.

#include "optpriv.h"

#include <cstring>

using namespace getopts_private;

// Column at which the descriptions begin.
static constexpr std::size_t help_column = 26;

void opthelp(const options_t* opts, const char* const* help, FILE* fp) {
    if (opts == nullptr || fp == nullptr || !opt_has_entries(opts->optvec))
        return;
    std::size_t i = 0;
    for (const char* const* entry = opts->optvec; *entry != nullptr; ++entry, ++i) {
        const char* text = help != nullptr ? help[i] : nullptr;
        if (text == nullptr)
            continue;
        // The option as the usage shows it, without its brackets.
        char item[OPT_ITEM_SIZE];
        item_sink sink;
        sink.buf = item;
        sink.cap = sizeof item;
        const std::size_t len = render_item(opts->optctrls, opt_body(*entry), sink);
        if (len < 2)
            continue;
        const std::size_t shown = std::strlen(item) - 2;
        std::fprintf(fp, "  %.*s", static_cast<int>(shown), item + 1);
        std::size_t column = 2 + shown;
        if (column + 2 > help_column) {
            std::fputc('\n', fp);
            column = 0;
        }
        for (; column < help_column; ++column)
            std::fputc(' ', fp);
        std::fprintf(fp, "%s\n", text);
    }
    std::fflush(fp);
}
