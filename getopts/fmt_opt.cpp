// fmt_opt.cpp - rendering the usage item of one option string, such as
// "[-p|--port <value>]".

#include "optpriv.h"

#include <climits>
#include <cstring>

namespace getopts_private {

// Adds every character to sink.len but stores only those that fit in cap - 1, so a cut item still
// reports its whole length. The null is rewritten after each stored character, keeping buf
// terminated.
static void put(item_sink& sink, const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (sink.cap > 0 && sink.len < sink.cap - 1) {
            sink.buf[sink.len] = text[i];
            sink.buf[sink.len + 1] = '\0';
        }
        ++sink.len;
    }
    // The stream gets the whole text, whatever the buffer's capacity.
    if (sink.fp != nullptr)
        std::fwrite(text, 1, n, sink.fp);
}

static void put(item_sink& sink, const char* text) {
    put(sink, text, std::strlen(text));
}

std::size_t render_item(unsigned ctrls, const char* optspec, item_sink& sink) {
    if (sink.cap > 0)
        sink.buf[0] = '\0';
    if (optspec == nullptr || optspec[0] == '\0' || optspec[0] == hidden_mark)
        return 0;
    const char letter = optspec[0];
    const char kind = optspec[1];
    const char* longname = opt_longname(optspec);
    bool show_letter = opt_usable_letter(letter);
    const bool strict = (ctrls & OPT_STRICT) != 0;

    // A style flag drops one form only if the other remains, unless OPT_STRICT is set.
    if ((ctrls & OPT_SHORTSTYLE) != 0 && (show_letter || strict))
        longname = nullptr;
    // This tests longname after the step above: with both style flags but not OPT_STRICT, "p:port"
    // has already lost "port", so the letter stays and gives "[-p <value>]".
    if ((ctrls & OPT_LONGSTYLE) != 0 && (longname != nullptr || strict))
        show_letter = false;
    if (!show_letter && longname == nullptr)
        return 0;

    put(sink, "[");
    if (show_letter) {
        put(sink, "-");
        put(sink, &letter, 1);
    }
    if (show_letter && longname != nullptr)
        put(sink, "|");
    if (longname != nullptr) {
        put(sink, (ctrls & (OPT_SHORTSTYLE | OPT_LONGSTYLE)) != 0 ? "-" : "--");
        put(sink, longname);
    }
    if (opt_takes_arg(kind)) {
        const bool optional = !opt_arg_required(kind);
        // An optional value's inner bracket closes after any dots: kind "*" gives " [<value>
        // ...]", kind "+" gives " <value> ...".
        put(sink, optional ? " [<value>" : " <value>");
        if (opt_is_list(kind))
            put(sink, " ...");
        if (optional)
            put(sink, "]");
    }
    put(sink, "]");
    return sink.len;
}

} // namespace getopts_private

int fmt_opt(unsigned ctrls, const char* optspec, char* buf) {
    getopts_private::item_sink sink;
    sink.buf = buf;
    // With a null buf, capacity 0 stops all stores, yet the length is still counted.
    sink.cap = buf != nullptr ? OPT_ITEM_SIZE : 0;
    std::size_t len = getopts_private::render_item(ctrls, optspec, sink);
    return len > INT_MAX ? INT_MAX : static_cast<int>(len);
}
