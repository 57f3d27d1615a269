// Text mode: line ends and the end of a text file between the host and
// CP/M, as conversions of bytes in memory or as they come. See volume.h.
//
// On the way in, LF becomes CR LF (a CR LF stays as it is), a Ctrl-Z in the
// host text ends it, and the text gets a Ctrl-Z after it with the rest of its
// last record filled with Ctrl-Z (an empty text stays empty). On the way out,
// the text ends at the first Ctrl-Z and CR LF becomes LF; a CR alone stays.
#include "volume.h"

#include <algorithm>

namespace vol {

namespace {

constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;

} // namespace

bool SpanSource::next(std::uint8_t* buf, std::size_t room, std::size_t* got) {
    const std::size_t n = std::min(room, left);
    std::copy(data, data + n, buf);
    data += n;
    left -= n;
    *got = n;
    return true;
}

namespace {

// The next host byte, or -1 when the host text has ended.
int next_host_byte(TextSource& st) {
    if (st.ended)
        return -1;
    if (st.pos == st.len) {
        st.pos = 0;
        st.len = 0;
        if (!st.host.next(st.raw, sizeof st.raw, &st.len))
            st.failed = true;
        if (st.len == 0) {
            st.ended = true;
            return -1;
        }
    }
    const std::uint8_t c = st.raw[st.pos++];
    if (c == CPM_EOF) {
        st.ended = true;
        return -1;
    }
    return c;
}

} // namespace

bool TextSource::next(std::uint8_t* out, std::size_t room, std::size_t* got) {
    std::size_t n = 0;
    while (n < room) {
        if (pending_lf) {
            out[n++] = LF;
            pending_lf = false;
            continue;
        }
        const int c = next_host_byte(*this);
        if (c < 0) {
            // The Ctrl-Z that ends the text, then Ctrl-Z to the record's end;
            // an empty text stays empty.
            if (!marked && total + n == 0)
                marked = true;
            if (!marked) {
                out[n++] = CPM_EOF;
                marked = true;
                continue;
            }
            if ((total + n) % REC_SIZE == 0)
                break;
            out[n++] = CPM_EOF;
            continue;
        }
        if (c == LF && !after_cr) {
            out[n++] = CR;
            pending_lf = true;
        } else {
            out[n++] = static_cast<std::uint8_t>(c);
        }
        after_cr = c == CR;
    }
    total += n;
    *got = n;
    return !failed;
}

std::vector<std::uint8_t> text_to_cpm(const std::vector<std::uint8_t>& host) {
    SpanSource bytes(host);
    TextSource text(bytes);
    std::vector<std::uint8_t> cpm;
    std::uint8_t buf[BLK_SIZE];
    std::size_t got = 0;
    while (text.next(buf, sizeof buf, &got) && got > 0)
        cpm.insert(cpm.end(), buf, buf + got);
    return cpm;
}

bool TextSink::put(const std::uint8_t* in, std::size_t n, Outcome& out) {
    std::uint8_t buf[BLK_SIZE + 1];
    std::size_t k = 0;
    for (std::size_t i = 0; i < n && !ended; i++) {
        const std::uint8_t c = in[i];
        if (c == CPM_EOF) {
            ended = true;
            break;
        }
        if (held_cr && c != LF)
            buf[k++] = CR; // a CR without its LF stays
        held_cr = c == CR;
        if (!held_cr)
            buf[k++] = c;
        if (k >= BLK_SIZE) {
            if (!host.put(buf, k, out))
                return false;
            k = 0;
        }
    }
    return k == 0 || host.put(buf, k, out);
}

bool TextSink::end(Outcome& out) {
    if (held_cr) {
        held_cr = false;
        const std::uint8_t cr = CR;
        if (!host.put(&cr, 1, out))
            return false;
    }
    return host.end(out);
}

std::vector<std::uint8_t> text_from_cpm(const std::vector<std::uint8_t>& cpm) {
    std::vector<std::uint8_t> host;
    VectorSink bytes(host);
    TextSink text(bytes);
    Outcome ignored;
    (void)text.put(cpm.data(), cpm.size(), ignored);
    (void)text.end(ignored);
    return host;
}

} // namespace vol
