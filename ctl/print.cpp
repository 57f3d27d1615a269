// The tables and sentences of dyrexctl (print.h).
#include "print.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace ctl {

namespace {

// Two hexadecimal digits, the high half of the byte first: 0x1b gives \x1b, and 0x07 gives \x07
// with its leading zero.
void hex_escape(std::string* out, unsigned char byte) {
    static constexpr char digits[] = "0123456789abcdef";
    *out += "\\x";
    *out += digits[byte >> 4];
    *out += digits[byte & 15];
}

// The length of the UTF-8 character at text[i] and its code point, or 0
// when the bytes there are not one.
std::size_t utf8_at(std::string_view text, std::size_t i, char32_t* code) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xf0 && lead < 0xf5 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    // A character cut off by the end of the text is refused here, before the loop could read past
    // the end.
    if (length == 0 || i + length > text.size())
        return 0;
    // The mask keeps the payload bits of the first byte: 0x1f for a length of 2, 0x0f for 3, 0x07
    // for 4. For the bytes c3 a9, 0xc3 & 0x1f is 3, and the loop then makes (3 << 6) | 0x29 =
    // 0xe9.
    char32_t value = lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3f);
    }
    // The smallest code point that needs each length, indexed by the length. It refuses overlong
    // forms: e0 80 af decodes to 0x2f, which is below 0x800. Surrogates and values above 0x10ffff
    // are no characters in UTF-8 either.
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    *code = value;
    return length;
}

// Characters that are valid UTF-8 but act on the display instead of showing: the C1 controls,
// which some terminals obey, and the marks that embed, override or isolate a writing direction and
// so can make text appear in another order.
bool hidden_character(char32_t code) {
    return (code >= 0x80 && code <= 0x9f) || (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

// Characters on the terminal: UTF-8 continuation bytes take no column.
std::size_t columns(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// Prints rows under a header, each column as wide as its widest cell;
// the columns marked in right are aligned right (numbers).
void print_table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                 const std::vector<bool>& right, std::FILE* out) {
    // Each row must have as many cells as the header, and right as many entries, since they are
    // indexed without a check. The widths are settled over all rows before the first line is
    // printed.
    std::vector<std::size_t> width(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) {
        width[c] = columns(header[c]);
        for (const auto& row : rows)
            width[c] = std::max(width[c], columns(row[c]));
    }
    auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // Cannot go below zero, as width is the maximum over these same cells. The padding is
            // built by hand because a printf width counts bytes, which would misalign names that
            // are not ASCII.
            const std::string pad(width[c] - columns(cells[c]), ' ');
            const bool last = c + 1 == cells.size();
            // In a column of width 5, a right-aligned "42" gets three spaces before it. A last
            // column aligned left gets no padding, so lines do not end in spaces.
            text += right[c] ? pad + cells[c] : last ? cells[c] : cells[c] + pad;
            if (!last)
                text += "  ";
        }
        std::fprintf(out, "%s\n", text.c_str());
    };
    line(header);
    for (const auto& row : rows)
        line(row);
}

// Adds word to a list of words, after a space when the list has one.
// (Built in place: GCC 12 warns falsely on "literal" + a temporary string.)
void add_word(std::string* list, const std::string& word) {
    if (!list->empty())
        *list += ' ';
    *list += word;
}

// Gives "D:" for "d". The letter comes from the server and passes through shown like other text.
// The cast is needed because toupper is undefined for negative values, which a signed char can
// hold.
std::string drive_name(const std::string& letter) {
    std::string name = shown(letter);
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name + ":";
}

std::string kind_text(const std::string& kind) {
    return kind == "d88" ? "D88" : shown(kind);
}

std::vector<std::string> drive_cells(const DriveRow& d, std::int64_t now_ms) {
    // Without a medium the name and the protection print as "-", whatever the record holds. The
    // kind column still tells a drive that is not served, "off", from one that is served but
    // "empty".
    const bool medium = d.served && d.kind != "empty";
    // The marks are independent and joined by commas: a drive that is busy and guarded shows
    // "busy, write guard".
    std::string state;
    if (d.busy)
        state = "busy";
    if (d.unsaved)
        state += state.empty() ? "unsaved" : ", unsaved";
    if (d.write_guard)
        state += state.empty() ? "write guard" : ", write guard";
    std::string last;
    add_word(&last, shown(d.last_request));
    // A time of 0 stands for no request. If the request's name is empty too, last stays empty and
    // prints as "-".
    if (d.last_request_ms != 0) {
        add_word(&last, "at");
        add_word(&last, clock_text(d.last_request_ms, now_ms));
    }
    // These nine cells follow the order of the header in print_status; a column added here needs
    // its title and its alignment there.
    return {drive_name(d.drive),
            d.served ? kind_text(d.kind) : "off",
            medium ? shown(d.library_name.empty() ? d.name : d.library_name) : "-",
            medium ? (d.read_only ? "read-only" : "writable") : "-",
            state.empty() ? "-" : state,
            std::to_string(d.reads),
            std::to_string(d.writes),
            std::to_string(d.errors),
            last.empty() ? "-" : last};
}

void print_line(const LineRow& l, std::int64_t now_ms, std::FILE* out) {
    std::string text = "Line: ";
    text += l.device.empty() ? std::string("no device") : shown(l.device);
    // A speed of 0 is taken as not known and left out of the sentence.
    if (l.speed != 0) {
        text += " at ";
        text += std::to_string(l.speed);
        text += " bits per second";
    }
    text += l.connected ? ", connected" : ", not connected (dyrex waits for the device)";
    text += "; last request ";
    text += l.last_request_ms != 0 ? "at " : "never";
    if (l.last_request_ms != 0)
        text += clock_text(l.last_request_ms, now_ms);
    text += "; ";
    text += std::to_string(l.problems_recovered);
    text += l.problems_recovered == 1 ? " line problem recovered" : " line problems recovered";
    if (!l.last_problem.empty()) {
        text += ", the last: ";
        text += shown(l.last_problem);
    }
    std::fprintf(out, "%s.\n", text.c_str());
}

} // namespace

// Makes text from the server fit for the terminal: control bytes, hidden characters and bytes that
// are not UTF-8 become visible escapes, the rest passes unchanged. Apply it once to a text, since
// a second pass would double the backslashes of the first.
std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            // A backslash is doubled so that an escape can be told from the same letters in the
            // text: the byte 0x1b prints as \x1b, but a name that really holds those four
            // characters prints as \\x1b.
            if (byte < 0x20 || byte == 0x7f)
                hex_escape(&out, byte);
            else if (byte == '\\')
                out += "\\\\";
            else
                out += static_cast<char>(byte);
            ++i;
            continue;
        }
        char32_t code = 0;
        const std::size_t length = utf8_at(text, i, &code);
        // Escapes one byte and tries again at the next, so a damaged character does not swallow a
        // good one after it.
        if (length == 0) {
            hex_escape(&out, byte);
            ++i;
        } else if (hidden_character(code)) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(code));
            out += buffer;
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

// Prints local time, with the date only when it is not that of now_ms. Both times are in
// milliseconds and are cut to whole seconds, so 1500 counts as second 1.
std::string clock_text(std::int64_t ms, std::int64_t now_ms) {
    if (ms == 0)
        return "-";
    const std::time_t when = static_cast<std::time_t>(ms / 1000);
    const std::time_t now = static_cast<std::time_t>(now_ms / 1000);
    // Copied, not kept as a pointer: localtime may return the same storage again, and the second
    // call would overwrite the first result.
    std::tm when_tm = *std::localtime(&when);
    const std::tm now_tm = *std::localtime(&now);
    // The day of the year alone would also match the same day of another year.
    const bool today = when_tm.tm_year == now_tm.tm_year && when_tm.tm_yday == now_tm.tm_yday;
    char buffer[32];
    std::strftime(buffer, sizeof buffer, today ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &when_tm);
    return buffer;
}

void print_status(const StatusRecord& status, std::int64_t now_ms, std::FILE* out) {
    std::vector<std::vector<std::string>> rows;
    for (const DriveRow& d : status.drives)
        rows.push_back(drive_cells(d, now_ms));
    print_table({"DRIVE", "KIND", "NAME", "PROTECTION", "STATE", "READS", "WRITES", "ERRORS", "LAST REQUEST"}, rows,
                {false, false, false, false, false, true, true, true, false}, out);
    // A second pass, so that the explanations come below the table and do not break up its rows.
    for (const DriveRow& d : status.drives)
        if (d.write_guard)
            std::fprintf(out, "%s waits for CTRL-C on the PX-8: its disk changed, so writes are refused until the "
                              "PX-8 has read the new disk's directory.\n",
                         drive_name(d.drive).c_str());
    if (status.line.present)
        print_line(status.line, now_ms, out);
    // %llu needs exactly unsigned long long, whatever type the record's counters have, hence the
    // casts.
    std::fprintf(out, "%llu exchanges with the PX-8, %llu commands run.\n",
                 static_cast<unsigned long long>(status.exchanges), static_cast<unsigned long long>(status.commands));
}

void print_library(const std::vector<LibraryRow>& rows, std::FILE* out) {
    if (rows.empty()) {
        std::fprintf(out, "The library is empty.\n");
        return;
    }
    std::vector<std::vector<std::string>> cells;
    for (const LibraryRow& r : rows) {
        std::string mounted;
        for (const std::string& letter : r.mounted)
            add_word(&mounted, drive_name(letter));
        // A folder has no size of its own to show. The drives are listed with spaces, as in "D:
        // E:".
        cells.push_back({shown(r.name), kind_text(r.kind), r.kind == "folder" ? "-" : std::to_string(r.size),
                         mounted.empty() ? "-" : mounted});
    }
    print_table({"NAME", "KIND", "SIZE", "MOUNTED"}, cells, {false, false, true, false}, out);
    // The reasons are sentences of varying length, so they follow the table instead of widening a
    // column.
    for (const LibraryRow& r : rows)
        if (!r.reason.empty())
            std::fprintf(out, "%s is damaged: %s\n", shown(r.name).c_str(), shown(r.reason).c_str());
}

void print_files(const FilesRecord& files, std::FILE* out) {
    if (files.files.empty()) {
        std::fprintf(out, "No files.\n");
    } else {
        std::vector<std::vector<std::string>> cells;
        for (const FileRow& f : files.files) {
            std::string flags;
            // The first pair fixes the type of the list and the shorter ones follow it. A file
            // that is read-only and archived gets "R/O ARC"; without attributes the cell is "-".
            for (const auto& [on, word] : {std::pair{f.read_only, "R/O"}, {f.system, "SYS"}, {f.archive, "ARC"}})
                if (on)
                    add_word(&flags, word);
            cells.push_back({shown(f.name), std::to_string(f.user), std::to_string(f.size), std::to_string(f.records),
                             flags.empty() ? "-" : flags});
        }
        print_table({"NAME", "USER", "SIZE", "RECORDS", "ATTRIBUTES"}, cells, {false, true, true, true, false}, out);
    }
    // Also printed when there are no files, so the free space of an empty disk is still shown.
    std::fprintf(out, "%zu file%s, %llu bytes free of %llu.\n", files.files.size(), files.files.size() == 1 ? "" : "s",
                 static_cast<unsigned long long>(files.free), static_cast<unsigned long long>(files.capacity));
    if (!files.mounted.empty())
        std::fprintf(out, "Drive %s serves it.\n", drive_name(files.mounted).c_str());
}

// The problems come first, then one closing sentence: the server's summary if it sent one, else a
// sentence chosen by ok.
void print_check(const CheckRecord& check, std::FILE* out) {
    for (const std::string& problem : check.problems)
        std::fprintf(out, "%s\n", shown(problem).c_str());
    if (!check.summary.empty())
        std::fprintf(out, "%s\n", shown(check.summary).c_str());
    else
        std::fprintf(out, "%s\n", check.ok ? "No problems found." : "The check found problems.");
}

void print_events(const EventBatch& batch, std::FILE* out) {
    for (const EventRow& e : batch.events) {
        std::string text = shown(e.kind);
        if (!e.drive.empty())
            add_word(&text, drive_name(e.drive));
        if (!e.text.empty())
            add_word(&text, shown(e.text));
        // A negative track marks an event without a place on the disk; 0 is a real track and is
        // printed.
        if (e.track >= 0) {
            text += " track ";
            text += std::to_string(e.track);
            text += " sector ";
            text += std::to_string(e.sector);
            text += ", result ";
            text += std::to_string(e.result);
        }
        std::fprintf(out, "%s\n", text.c_str());
    }
    // Stands after the events of the batch and is left out when nothing was folded.
    if (batch.folded != 0)
        std::fprintf(out, "(%llu more event%s folded)\n", static_cast<unsigned long long>(batch.folded),
                     batch.folded == 1 ? "" : "s");
    // Output to a pipe or file is buffered in blocks; without the flush, the events of a slow
    // stream would stay unseen until much more had come.
    std::fflush(out);
}

} // namespace ctl
