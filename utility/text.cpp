// Text mode: line ends and the end of a text file. See text.h.
#include "text.h"

namespace {

constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;
constexpr unsigned RECORD = 128; // a CP/M text ends at the end of a record

// The next host byte, or -1 when the host text has ended.
int next_host_byte(TextIn& st, FILE* in, bool* error) {
    if (st.ended)
        return -1;
    if (st.pos == st.len) {
        st.len = std::fread(st.raw, 1, sizeof st.raw, in);
        st.pos = 0;
        if (st.len == 0) {
            if (std::ferror(in))
                *error = true;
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

std::size_t txt_in(TextIn& st, FILE* in, std::uint8_t* out, std::size_t room, bool* error) {
    std::size_t n = 0;
    while (n < room) {
        if (st.pending_lf) {
            out[n++] = LF;
            st.pending_lf = false;
            continue;
        }
        const int c = next_host_byte(st, in, error);
        if (c < 0) {
            // The Ctrl-Z that ends the text, then Ctrl-Z to the record's end;
            // an empty text stays empty.
            if (!st.marked && st.total + n == 0)
                st.marked = true;
            if (!st.marked) {
                out[n++] = CPM_EOF;
                st.marked = true;
                continue;
            }
            if ((st.total + n) % RECORD == 0)
                break;
            out[n++] = CPM_EOF;
            continue;
        }
        if (c == LF && !st.after_cr) {
            out[n++] = CR;
            st.pending_lf = true;
        } else {
            out[n++] = static_cast<std::uint8_t>(c);
        }
        st.after_cr = c == CR;
    }
    st.total += n;
    return n;
}

std::size_t txt_out(TextOut& st, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n && !st.ended; i++) {
        const std::uint8_t c = in[i];
        if (c == CPM_EOF) {
            st.ended = true;
            break;
        }
        if (st.held_cr && c != LF)
            out[k++] = CR; // a CR without its LF stays
        st.held_cr = c == CR;
        if (!st.held_cr)
            out[k++] = c;
    }
    return k;
}

std::size_t txt_out_end(TextOut& st, std::uint8_t* out) {
    if (!st.held_cr)
        return 0;
    st.held_cr = false;
    out[0] = CR;
    return 1;
}
