// Faults that px8sim can put on the line (see faults.h).
#include "faults.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace px8sim {

namespace {
// One table shape serves both kinds and points, with the enum value held as an int, so lookup and
// name_of are written once.
struct Named {
    const char* name;
    int value;
};
// The order matters to fault_random, whose menu follows it: moving a row changes which fault a
// given seed draws. The words are also listed by hand in a message of fault_parse.
constexpr Named kinds[] = {{"sum", static_cast<int>(FaultKind::sum)},
                           {"nak", static_cast<int>(FaultKind::nak)},
                           {"garbage", static_cast<int>(FaultKind::garbage)},
                           {"drop", static_cast<int>(FaultKind::drop)},
                           {"silence", static_cast<int>(FaultKind::silence)},
                           {"extra", static_cast<int>(FaultKind::extra)},
                           {"flip", static_cast<int>(FaultKind::flip)},
                           {"lose", static_cast<int>(FaultKind::lose)},
                           {"keep", static_cast<int>(FaultKind::keep)}};
constexpr Named points[] = {
    {"eot", static_cast<int>(FaultPoint::eot)},
    {"sel", static_cast<int>(FaultPoint::sel)},
    {"hdr", static_cast<int>(FaultPoint::hdr)},
    {"data", static_cast<int>(FaultPoint::data)},
    {"close", static_cast<int>(FaultPoint::close)},
    {"ack-hdr", static_cast<int>(FaultPoint::ack_hdr)},
    {"ack-data", static_cast<int>(FaultPoint::ack_data)},
    {"end", static_cast<int>(FaultPoint::end)},
    {"lead", static_cast<int>(FaultPoint::lead)},
    {"sel-ack", static_cast<int>(FaultPoint::sel_ack)},
    {"hdr-ack", static_cast<int>(FaultPoint::hdr_ack)},
    {"data-ack", static_cast<int>(FaultPoint::data_ack)},
    {"res-hdr", static_cast<int>(FaultPoint::res_hdr)},
    {"res-data", static_cast<int>(FaultPoint::res_data)},
    {"res-eot", static_cast<int>(FaultPoint::res_eot)},
};

// Callers take a negative result as "no such name", so no enum value in a table may be negative.
// The match is exact, case included.
template <size_t N> int lookup(const Named (&table)[N], const std::string& name) {
    for (const auto& n : table)
        if (name == n.name)
            return n.value;
    return -1;
}
template <size_t N> const char* name_of(const Named (&table)[N], int value) {
    for (const auto& n : table)
        if (n.value == value)
            return n.name;
    return "?";
}

// Digits alone pass, so a sign is refused and a text such as "-1" cannot be mistaken for the
// negative value that marks an argument or track as absent.
bool is_number(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Why a kind cannot go to a point, or null when it can.
const char* misfit(FaultKind kind, FaultPoint p) {
    if (kind == FaultKind::sum && p != FaultPoint::hdr && p != FaultPoint::data)
        return "a bad checksum can only go into the request's header or data block (@hdr, @data)";
    if (kind == FaultKind::keep && p != FaultPoint::hdr && p != FaultPoint::data)
        return "a byte that keeps the checksum can only go into the request's header or data "
               "block (@hdr, @data)";
    if (kind == FaultKind::nak && p != FaultPoint::ack_hdr && p != FaultPoint::ack_data)
        return "a NAK can only stand in for an ACK (@ack-hdr, @ack-data)";
    // For example silence@res-hdr is refused here, while silence@ack-hdr passes.
    if (kind == FaultKind::silence && fault_on_receive(p))
        return "a silence goes only where the PX-8 sends; a block of the server that never "
               "comes is lose";
    return nullptr;
}

// Points that carry a track number (#N) for COPY and FORMAT.
bool track_point(FaultPoint p) {
    return p == FaultPoint::ack_hdr || p == FaultPoint::ack_data || p == FaultPoint::end ||
           p == FaultPoint::lead || p == FaultPoint::res_hdr || p == FaultPoint::res_data ||
           p == FaultPoint::res_eot;
}
} // namespace

// Rests on the order of the enum: sel_ack must stay the first of the points where the PX-8
// receives, with all the sending points in front of it.
bool fault_on_receive(FaultPoint point) {
    return point >= FaultPoint::sel_ack;
}

std::vector<std::string> fault_kind_names() {
    std::vector<std::string> names;
    for (const Named& k : kinds)
        names.emplace_back(k.name);
    return names;
}

std::vector<std::string> fault_point_names() {
    std::vector<std::string> names;
    for (const Named& p : points)
        names.emplace_back(p.name);
    return names;
}

// Reads KIND[:ARG][@POINT][#TRACK]; 1, or -1 with the reason in why. The optional parts are cut
// off from the right, so drop:3@end#5 yields track "5", point "end", argument "3" and leaves the
// kind "drop". After a refusal fault may be partly filled in and must not be used.
int fault_parse(const std::string& text, Fault& fault, std::string& why) {
    fault = Fault{};
    std::string rest = text;
    std::string track_text, point_text, arg_text;
    // Each cut leaves a shorter rest for the next, so the parts must stand in this order:
    // drop@end:3 gives the point text "end:3", which the table does not hold.
    if (const auto hash = rest.find('#'); hash != std::string::npos) {
        track_text = rest.substr(hash + 1);
        rest.erase(hash);
    }
    if (const auto at = rest.find('@'); at != std::string::npos) {
        point_text = rest.substr(at + 1);
        rest.erase(at);
    }
    if (const auto colon = rest.find(':'); colon != std::string::npos) {
        arg_text = rest.substr(colon + 1);
        rest.erase(colon);
    }
    const int kind = lookup(kinds, rest);
    if (kind < 0) {
        why = "the fault \"" + text +
              "\" names no kind (sum, nak, garbage, drop, extra, keep, flip, lose, silence)";
        return -1;
    }
    fault.kind = static_cast<FaultKind>(kind);
    // The default has to be a point that misfit allows for the kind: a nak needs an ACK to
    // replace, and sum and keep need a block with a checksum.
    fault.point = fault.kind == FaultKind::nak       ? FaultPoint::ack_hdr
                  : fault.kind == FaultKind::silence ? FaultPoint::ack_hdr
                                                     : FaultPoint::hdr;
    // An empty part, as in "drop@", counts as not given, so the default stays.
    if (!point_text.empty()) {
        const int point = lookup(points, point_text);
        if (point < 0) {
            why = "the fault \"" + text + "\" names no point (eot, sel, hdr, data, close, " +
                  "ack-hdr, ack-data, end, lead, sel-ack, hdr-ack, data-ack, res-hdr, res-data, " +
                  "res-eot)";
            return -1;
        }
        fault.point = static_cast<FaultPoint>(point);
    }
    if (!arg_text.empty()) {
        if (!is_number(arg_text) || fault.kind == FaultKind::sum || fault.kind == FaultKind::nak ||
            fault.kind == FaultKind::lose) {
            why = "the fault \"" + text + "\" has an argument it cannot take";
            return -1;
        }
        fault.arg = std::atoi(arg_text.c_str());
    }
    if (!track_text.empty()) {
        if (!is_number(track_text) || std::atoi(track_text.c_str()) >= TRACKS) {
            why = "the fault \"" + text + "\" names no track from 0 to 39";
            return -1;
        }
        fault.track = std::atoi(track_text.c_str());
    }
    const FaultPoint p = fault.point;
    // Checked only now, when the point is final, whether it was named or filled in by default.
    if (const char* reason = misfit(fault.kind, p)) {
        why = reason;
        return -1;
    }
    if (fault.track >= 0 && !track_point(p)) {
        why = "a track (#N) fits only the points ack-hdr, ack-data, end, lead, res-hdr, "
              "res-data and res-eot";
        return -1;
    }
    // A track of 0 passes the checks above, since lead is a track point, and is turned down only
    // here.
    if (p == FaultPoint::lead && fault.track < 1) {
        why = "the point lead needs a track from 1 to 39 (#N)";
        return -1;
    }
    // fault_spoil reads a count of 0 as "not given" and would insert 3 bytes, so an explicit 0 is
    // refused.
    if (fault.kind == FaultKind::garbage && fault.arg == 0) {
        why = "a garbage fault needs at least one byte";
        return -1;
    }
    if (fault.kind == FaultKind::garbage && fault.arg > 512) {
        why = "a garbage fault takes at most 512 bytes";
        return -1;
    }
    return 1;
}

// Writes the form that fault_parse reads. Negative arg and track values are left out, but the
// point always appears: a drop with arg 3 at hdr and no track becomes drop:3@hdr.
std::string fault_text(const Fault& fault) {
    std::string text = name_of(kinds, static_cast<int>(fault.kind));
    if (fault.arg >= 0) {
        text += ':';
        text += std::to_string(fault.arg);
    }
    text += "@";
    text += name_of(points, static_cast<int>(fault.point));
    if (fault.track >= 0) {
        text += '#';
        text += std::to_string(fault.track);
    }
    return text;
}

// The menu is built once, on the first call, and each entry in it is equally likely to be picked,
// up to the slight bias of the modulo. A kind that fits many points therefore comes up more often
// than sum, keep or nak, which fit two each.
Fault fault_random(std::mt19937& rng, std::uint8_t function, int silence_ms) {
    // Every kind at every point of a READ or WRITE request where it fits.
    static const std::vector<Fault> menu = [] {
        std::vector<Fault> all;
        for (const Named& k : kinds)
            for (const Named& p : points) {
                const auto kind = static_cast<FaultKind>(k.value);
                const auto point = static_cast<FaultPoint>(p.value);
                // lead needs a track, and the faults drawn here carry none.
                if (point != FaultPoint::lead && misfit(kind, point) == nullptr)
                    all.push_back({kind, point, -1, -1});
            }
        return all;
    }();
    // A drop, extra or flip keeps its arg of -1, which fault_spoil turns into the middle of the
    // block.
    Fault f = menu[rng() % menu.size()];
    if (f.kind == FaultKind::garbage)
        f.arg = 1 + static_cast<int>(rng() % 8);
    // Every position of the block, from before its first byte to after its
    // last: a header has 7 bytes, a data block 6 (READ) or 135 (WRITE).
    if (f.kind == FaultKind::keep) {
        const unsigned length = f.point == FaultPoint::hdr ? 7 : function == FN_WRITE ? 135 : 6;
        f.arg = static_cast<int>(rng() % (length + 1));
    }
    // The result lies from 0 to silence_ms - 1; the test keeps a limit of 0 from becoming a
    // division by zero.
    if (f.kind == FaultKind::silence)
        f.arg = silence_ms > 0 ? static_cast<int>(rng() % static_cast<unsigned>(silence_ms)) : 0;
    return f;
}

Bytes fault_junk(int count, std::mt19937& rng) {
    // 0x40 to 0x7e: printable, and none of the bytes that start a block or
    // stand for a control byte, so the server cannot take junk for protocol.
    Bytes junk;
    // The remainder runs from 0 to 62, so the highest byte is 0x40 + 0x3E = 0x7E, and 0x7F is
    // never made.
    for (int i = 0; i < count; ++i)
        junk.push_back(static_cast<std::uint8_t>(0x40 + rng() % 0x3F));
    return junk;
}

// Changes the bytes of one block in place. The kinds sum, nak and silence fall to the default and
// leave them as they are.
void fault_spoil(const Fault& fault, Bytes& bytes, std::mt19937& rng) {
    const size_t middle = bytes.size() / 2;
    // Without an argument the middle is hit: index 3 in a block of 7 bytes. For garbage the
    // argument is a count, not a position.
    const size_t at = fault.arg >= 0 ? static_cast<size_t>(fault.arg) : middle;
    switch (fault.kind) {
    case FaultKind::garbage: {
        const Bytes junk = fault_junk(fault.arg > 0 ? fault.arg : 3, rng);
        bytes.insert(bytes.begin(), junk.begin(), junk.end());
        break;
    }
    case FaultKind::drop:
        // A position past the end, or an empty block, leaves the bytes unchanged; extra and keep
        // move such a position to the end instead.
        if (at < bytes.size())
            bytes.erase(bytes.begin() + static_cast<long>(at));
        break;
    case FaultKind::extra: {
        const Bytes junk = fault_junk(1, rng);
        bytes.insert(bytes.begin() + static_cast<long>(std::min(at, bytes.size())), junk[0]);
        break;
    }
    // With 01 02 FD and position 1 the result is 01 FD 02 FD: the first three bytes still add up
    // to 0x100, and the old checksum is left over behind them.
    case FaultKind::keep:
        // The block's last byte is its checksum: inserted anywhere in front
        // of it, its copy makes the bytes the block's length takes add up to
        // zero once more.
        if (!bytes.empty())
            bytes.insert(bytes.begin() + static_cast<long>(std::min(at, bytes.size())),
                         bytes.back());
        break;
    case FaultKind::flip:
        // The mask has exactly one bit set, so the byte always changes.
        if (at < bytes.size())
            bytes[at] = static_cast<std::uint8_t>(bytes[at] ^ (1u << (rng() % 8)));
        break;
    case FaultKind::lose:
        bytes.clear();
        break;
    default:
        break;
    }
}

} // namespace px8sim
