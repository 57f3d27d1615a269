// Repeated console and log lines, folded (see repeats.h).
#include "repeats.h"

#include <array>
#include <cstdarg>
#include <cstring>

#include "globals.h"

namespace {

// Writes the count of the repetitions still open and forgets the line.
void close_repeat(Repeat& r) {
    if (r.again == 1) {
        std::fputs(r.last.data(), r.out);
    } else if (r.again > 1) {
        const std::size_t n = std::strlen(r.last.data());
        std::fprintf(r.out, "%s(the last line repeated %ld times)\n",
                     n > 0 && r.last[n - 1] != '\n' ? "\n" : "", r.again);
    }
    if (r.again > 0 && r.out == fp_log)
        std::fflush(r.out);
    r.again = 0;
    r.last[0] = '\0';
}

} // namespace

void repeat_begin() {
    if (Repeats* repeats = trace_settings.repeats)
        repeats->folding = true;
}

void repeat_break() {
    Repeats* repeats = trace_settings.repeats;
    if (repeats == nullptr)
        return;
    close_repeat(repeats->console);
    Repeat& log = repeats->log;
    if (log.out != nullptr && log.out == fp_log)
        close_repeat(log);
    log.last[0] = '\0';
    log.again = 0;
}

void repeat_end() {
    repeat_break();
    if (Repeats* repeats = trace_settings.repeats)
        repeats->folding = false;
}

void repeat_line(std::FILE* out, const char* text) {
    const bool to_log = out != stdout && out != stderr;
    Repeats* repeats = trace_settings.repeats;
    if (repeats != nullptr && repeats->folding) {
        Repeat& r = to_log ? repeats->log : repeats->console;
        const std::size_t n = std::strlen(text);
        if (r.out == out && r.last[0] != '\0' && std::strcmp(r.last.data(), text) == 0) {
            ++r.again;
            return;
        }
        close_repeat(r);
        r.out = out;
        // A line too long to keep is written, never folded.
        if (n > 0 && n < r.last.size())
            std::memcpy(r.last.data(), text, n + 1);
    }
    std::fputs(text, out);
    if (to_log)
        std::fflush(out);
}

void repeat_vprintf(std::FILE* out, const char* format, va_list args) {
    std::array<char, 336> line{};
    std::vsnprintf(line.data(), line.size(), format, args);
    repeat_line(out, line.data());
}

void repeat_printf(std::FILE* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    repeat_vprintf(out, format, args);
    va_end(args);
}
