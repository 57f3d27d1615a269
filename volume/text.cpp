// Text mode: line ends and the end of a text file between the host and
// CP/M, as conversions of bytes in memory. See volume.h.
//
// On the way in, LF becomes CR LF (a CR LF stays as it is), a Ctrl-Z in the
// host text ends it, and the text gets a Ctrl-Z after it with the rest of its
// last record filled with Ctrl-Z (an empty text stays empty). On the way out,
// the text ends at the first Ctrl-Z and CR LF becomes LF; a CR alone stays.
#include "volume.h"

namespace vol {

namespace {

constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;

} // namespace

std::vector<std::uint8_t> text_to_cpm(const std::vector<std::uint8_t>& host) {
    std::vector<std::uint8_t> cpm;
    cpm.reserve(host.size() + host.size() / 16 + REC_SIZE);
    bool after_cr = false;
    for (const std::uint8_t c : host) {
        if (c == CPM_EOF)
            break;
        if (c == LF && !after_cr)
            cpm.push_back(CR);
        cpm.push_back(c);
        after_cr = c == CR;
    }
    if (cpm.empty())
        return cpm;
    cpm.push_back(CPM_EOF);
    while (cpm.size() % REC_SIZE != 0)
        cpm.push_back(CPM_EOF);
    return cpm;
}

std::vector<std::uint8_t> text_from_cpm(const std::vector<std::uint8_t>& cpm) {
    std::vector<std::uint8_t> host;
    host.reserve(cpm.size());
    bool held_cr = false;
    for (const std::uint8_t c : cpm) {
        if (c == CPM_EOF)
            break;
        if (held_cr && c != LF)
            host.push_back(CR); // a CR without its LF stays
        held_cr = c == CR;
        if (!held_cr)
            host.push_back(c);
    }
    if (held_cr)
        host.push_back(CR);
    return host;
}

} // namespace vol
