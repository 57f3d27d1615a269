// What an operation tells: messages made like printf's. See volume.h.
#include "volume.h"

#include <cstdarg>

namespace vol {

namespace {

VOL_PRINTF(1, 0) std::string format_text(const char* format, std::va_list args) {
    std::va_list again;
    // The first vsnprintf leaves args indeterminate, so a second pass needs its own copy.
    va_copy(again, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n < 0) {
        // A negative count means formatting failed; the raw format string then stands as the
        // message.
        text = format;
    } else if (static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else {
        // n leaves out the terminating NUL: 255 characters still fit in small, while 256 come
        // here, get 257 bytes for the second pass and are cut back to 256.
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

} // namespace

void Outcome::say(Severity severity, const char* format, ...) {
    if (messages.empty())
        messages.reserve(4); // an operation tells a few lines, as a rule
    std::va_list args;
    va_start(args, format);
    messages.push_back({severity, format_text(format, args)});
    va_end(args);
}

bool Outcome::fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    messages.push_back({Severity::error, format_text(format, args)});
    va_end(args);
    ok = false;
    return false;
}

// The other's messages follow those already here; ok can only fall and refused only rise, so a
// later success never hides an earlier failure.
void Outcome::take(Outcome&& other) {
    for (auto& m : other.messages)
        messages.push_back(std::move(m));
    if (!other.ok)
        ok = false;
    if (other.refused)
        refused = true;
}

} // namespace vol
