// Text files between the host and CP/M (see textconv.h).
#include "textconv.h"

#include <algorithm>

#include "layout.h"

namespace {

constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;

} // namespace

std::size_t text_length(const std::uint8_t* data, std::size_t size) {
    return std::size_t(std::find(data, data + size, TEXT_EOF) - data);
}

std::vector<std::uint8_t> text_to_cpm(const std::uint8_t* data, std::size_t size, LineEnds ends) {
    const std::size_t n = text_length(data, size);
    std::vector<std::uint8_t> out;
    // Room for one added CR per 16 text bytes and a last record; a text with shorter lines only
    // makes the vector grow.
    out.reserve(n + n / 16 + REC_SIZE);
    for (std::size_t i = 0; i < n; ++i) {
        // The look back is at the host byte, not at out: an LF at the very start has nothing
        // before it and still gains its CR.
        if (data[i] == LF && ends == LineEnds::convert && (i == 0 || data[i - 1] != CR))
            out.push_back(CR);
        out.push_back(data[i]);
    }
    if (out.empty())
        return out; // an empty text stays empty
    out.push_back(TEXT_EOF);
    // Rounds up to whole records: 5 text bytes and the Ctrl-Z make 6, filled to 128; 128 text
    // bytes make 129, filled to 256.
    out.resize((out.size() + REC_SIZE - 1) / REC_SIZE * REC_SIZE, TEXT_EOF);
    return out;
}

std::vector<std::uint8_t> text_from_cpm(const std::uint8_t* data, std::size_t size, LineEnds ends) {
    const std::size_t n = text_length(data, size);
    if (ends == LineEnds::keep)
        return std::vector<std::uint8_t>(data, data + n);
    std::vector<std::uint8_t> out;
    out.reserve(n);
    // Testing for the last byte first keeps data[i + 1] inside the text.
    for (std::size_t i = 0; i < n; ++i)
        if (data[i] != CR || i + 1 == n || data[i + 1] != LF)
            out.push_back(data[i]); // the CR of a CR LF goes; a CR alone stays
    return out;
}
