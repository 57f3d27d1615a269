// The PX-8's side of one EPSP floppy request (see px8.h).
#include "px8.h"

#include <cstdarg>
#include <cstring>
#include <functional>
#include <termios.h>

namespace px8sim {

Bytes px8_request_bytes(const Request& r) {
    switch (r.function) {
    case FN_READ:
        return Bytes{r.drive, r.track, r.sector};
    case FN_WRITE: {
        Bytes b{r.drive, r.track, r.sector, r.write_type};
        b.insert(b.end(), r.data.begin(), r.data.end());
        return b;
    }
    default:
        return Bytes{r.drive};
    }
}

int px8_result_size(std::uint8_t function) {
    switch (function) {
    case FN_READ:
        return 0x80;
    case FN_COPY:
    case FN_FORMAT:
        return 0x02;
    default:
        return 0x00;
    }
}

Px8Settings px8_use_rule(Px8Rule rule) {
    Px8Settings s;
    s.rule = rule;
    if (rule == Px8Rule::flush) {
        s.answer_s = 1.0;
        s.resends = 2;
        s.restarts = 2;
    }
    return s;
}

namespace {

// A block in hexadecimal for the narration; long blocks by their first bytes.
std::string hex(const Bytes& block) {
    std::string text;
    char byte[4];
    const size_t shown = block.size() <= 8 ? block.size() : 5;
    for (size_t i = 0; i < shown; ++i) {
        std::snprintf(byte, sizeof byte, "%s%02x", i ? " " : "", block[i]);
        text += byte;
    }
    if (shown < block.size())
        text += " ... (" + std::to_string(block.size()) + " bytes)";
    return text;
}

// Outcome of one step of an attempt.
constexpr int step_done = 1;
constexpr int step_lost = -1; // no way on: flush the line and start again from EOT

struct Exchange {
    Px8& px8;
    const Request& request;
    Answer& answer;
    std::vector<bool> used; // per fault of the request: already put on the line
    std::string lost;       // why the last attempt could not go on

    bool firmware() const { return px8.settings.rule == Px8Rule::firmware; }

    // Ends a step: no way on. Keeps the reason for the report.
    int give_up(const std::string& why) {
        lost = why;
        narrate("%s", why.c_str());
        return step_lost;
    }

    void narrate(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
        FILE* out = px8.settings.narrate;
        if (!out)
            return;
        std::fputs("  ", out);
        va_list args;
        va_start(args, format);
        std::vfprintf(out, format, args);
        va_end(args);
        std::fputc('\n', out);
    }

    void violation(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        answer.violations.emplace_back(text);
        narrate("protocol fault: %s", text);
    }

    // The armed fault for a point (message: the result message it belongs to,
    // -1 for the request's own blocks), marked used; or null.
    const Fault* take_fault(FaultPoint point, int message) {
        for (size_t i = 0; i < request.faults.size(); ++i) {
            const Fault& f = request.faults[i];
            if (used[i] || f.point != point)
                continue;
            const int wanted = f.track < 0 && message >= 0 ? 0 : f.track;
            if (message >= 0 && wanted != message)
                continue;
            used[i] = true;
            ++px8.counters.faults;
            if (answer.faults_used++ == 0)
                answer.fault_at = line_now();
            narrate("fault %s", fault_text(f).c_str());
            return &f;
        }
        return nullptr;
    }

    // Sends bytes at a point, with its fault if one is armed there. Returns
    // the kind of the fault applied, or -1 for none; -2 when the line failed.
    int send_at(FaultPoint point, int message, Bytes bytes) {
        const Fault* f = take_fault(point, message);
        int kind = -1;
        if (f) {
            kind = static_cast<int>(f->kind);
            switch (f->kind) {
            case FaultKind::silence:
                line_pause_until(*px8.line, line_now() + (f->arg >= 0 ? f->arg : 1000) / 1000.0);
                break;
            case FaultKind::sum:
                bytes.back() = static_cast<std::uint8_t>(bytes.back() + 1);
                break;
            case FaultKind::nak:
                bytes = Bytes{WIRE_NAK};
                break;
            default:
                fault_spoil(*f, bytes, px8.rng);
                break;
            }
        }
        if (!bytes.empty() && line_send(*px8.line, bytes) != 1)
            return -2;
        return kind;
    }

    // Where the server sends: with a fault armed at the point, takes up to
    // length bytes as they come (the first within first_wait), spoils them
    // and puts them back, so that what follows reads the spoilt block.
    // Returns 1 when a fault was applied.
    int spoil_received(FaultPoint point, int message, size_t length, double first_wait) {
        const Fault* f = take_fault(point, message);
        if (!f)
            return 0;
        Bytes raw;
        std::uint8_t byte = 0;
        double wait = first_wait;
        while (raw.size() < length && await_byte(byte, wait) > 0) {
            raw.push_back(byte);
            wait = px8.settings.answer_s;
        }
        Bytes spoilt = raw;
        fault_spoil(*f, spoilt, px8.rng);
        narrate("on its way dyrex's %s became %s", hex(raw).c_str(),
                spoilt.empty() ? "nothing" : hex(spoilt).c_str());
        line_unget(*px8.line, spoilt);
        return 1;
    }

    // Waits up to the answer time for one byte. 1 with the byte, 0 for none,
    // -1 when the line is gone.
    int await_byte(std::uint8_t& byte, double wait_s) {
        return line_get(*px8.line, byte, line_now() + wait_s);
    }

    // Receives a block of length bytes whose first byte is first. Returns 1
    // with the whole block, 0 when nothing came, 2 when another first byte
    // came (in block[0]), 3 when the block stopped short.
    int receive_block(std::uint8_t first, size_t length, Bytes& block) {
        block.clear();
        std::uint8_t byte = 0;
        const int got = await_byte(byte, px8.settings.answer_s);
        if (got <= 0)
            return 0;
        block.push_back(byte);
        if (byte != first)
            return 2;
        while (block.size() < length) {
            if (await_byte(byte, px8.settings.answer_s) <= 0)
                return 3;
            block.push_back(byte);
        }
        return 1;
    }

    // Sends one of the request's blocks and waits for its ACK, sending it
    // again after a NAK or no answer, up to the resend limit. answer_point
    // is where the server's answer can be spoilt.
    int send_acknowledged(FaultPoint point, FaultPoint answer_point, const Bytes& block,
                          const char* what) {
        for (int attempt = 0; attempt <= px8.settings.resends; ++attempt) {
            if (attempt > 0) {
                ++px8.counters.resends;
                narrate("sending the %s again", what);
            }
            const int fault = send_at(point, -1, block);
            if (fault == -2)
                return give_up("the line to dyrex failed");
            (void)spoil_received(answer_point, -1, 1, px8.settings.answer_s);
            std::uint8_t byte = 0;
            const int got = await_byte(byte, px8.settings.answer_s);
            if (got < 0)
                return give_up("the line to dyrex failed");
            if (got == 0) {
                narrate("no answer to the %s", what);
                continue;
            }
            if (byte == WIRE_ACK) {
                narrate("PX-8 sends the %s %s; dyrex answers ACK", what, hex(block).c_str());
                if (fault == static_cast<int>(FaultKind::sum))
                    violation(
                        "dyrex acknowledged a %s whose checksum was wrong (it must answer NAK)",
                        what);
                return step_done;
            }
            if (byte == WIRE_NAK) {
                narrate("%s answered with NAK", what);
                continue;
            }
            narrate("%s answered with 0x%02x", what, byte);
            (void)line_discard(*px8.line);
        }
        return give_up(std::string("the ") + what + " was not acknowledged after " +
                       std::to_string(px8.settings.resends) + " resends");
    }

    // After a NAK in place of an ACK: waits for the block to come again.
    // Returns 1 when it came again unchanged, 0 when nothing came, 2 when
    // something else came (left in block).
    int await_repeat(std::uint8_t first, const Bytes& original, Bytes& block) {
        const int got = receive_block(first, original.size(), block);
        if (got == 0)
            return 0;
        return got == 1 && block == original ? 1 : 2;
    }

    // Waits for a block that starts with first (firmware rule): bytes that
    // cannot start it are passed over until first_wait has gone by; then it
    // takes length bytes, each within the answer time. Returns 1 with the
    // whole block, 0 when none began, 3 when it stopped short.
    int hunt_block(std::uint8_t first, size_t length, double first_wait, Bytes& block) {
        block.clear();
        const double deadline = line_now() + first_wait;
        std::uint8_t byte = 0;
        for (;;) {
            if (line_get(*px8.line, byte, deadline) <= 0)
                return 0;
            if (byte == first)
                break;
            narrate("passes over 0x%02x while it waits for 0x%02x", byte, first);
        }
        block.push_back(byte);
        while (block.size() < length) {
            if (await_byte(byte, px8.settings.answer_s) <= 0)
                return 3;
            block.push_back(byte);
        }
        return 1;
    }

    // Acknowledges a received result block at point, or sends the NAK armed
    // there and sees whether the block comes again. Returns -1 when no NAK
    // was sent, 1 when the block came again after a NAK, 0 when it did not
    // (the flush rule then acknowledges the first one); -2 when the line failed.
    int acknowledge(FaultPoint point, int index, std::uint8_t first, const Bytes& block,
                    const char* what) {
        int repeated = -1;
        for (;;) {
            const int fault = send_at(point, index, Bytes{WIRE_ACK});
            if (fault == -2)
                return -2;
            if (fault != static_cast<int>(FaultKind::nak))
                return repeated;
            Bytes again;
            const int repeat = await_repeat(first, block, again);
            repeated = repeat == 1 ? 1 : 0;
            if (repeat == 2) {
                violation("after a NAK for its %s dyrex sent something else", what);
                (void)line_discard(*px8.line);
            }
            if (repeat != 1) {
                if (!firmware() && line_send(*px8.line, Bytes{WIRE_ACK}) != 1)
                    return -2;
                return repeated;
            }
        }
    }

    // Checks the fields of a result header taken and acknowledges it; the
    // result is acknowledge's.
    int accept_header(int index, const Bytes& header, int size) {
        check_header_fields(header, size);
        narrate("dyrex sends the result header %s; PX-8 answers ACK", hex(header).c_str());
        return acknowledge(FaultPoint::ack_hdr, index, WIRE_SOH, header, "result header");
    }

    // Notes the time of a result data block taken (the answer has come) and
    // acknowledges it; the result is acknowledge's.
    int accept_data(int index, const Bytes& data) {
        narrate("dyrex sends the result data block %s; PX-8 answers ACK", hex(data).c_str());
        answer.answered_at = line_now();
        return acknowledge(FaultPoint::ack_data, index, WIRE_STX, data, "result data block");
    }

    // Receives one block of the server's result as the firmware does: the
    // first byte within first_wait, a damaged block answered with NAK and
    // awaited again. Returns step_done with the good block.
    int receive_result_block(FaultPoint point, int index, std::uint8_t first, size_t length,
                             double first_wait, int size, Bytes& block, const char* what) {
        for (int naks = 0;; ++naks) {
            const bool spoilt = spoil_received(point, index, length, first_wait) == 1;
            const int got = hunt_block(first, length, first_wait, block);
            std::string why;
            if (got == 1 && (first == WIRE_SOH ? wire_check_header(block, why)
                                               : wire_check_data(block, size, why)) == 1) {
                // A header that is not addressed to the PX-8 as this request's
                // answer is not taken either, once a fault has struck: bytes
                // shifted by one (a lost SOH, and the format byte 0x01 in its
                // place) keep their checksum. Without a fault, it is reported.
                if (first != WIRE_SOH || answer.faults_used == 0 || header_fits(block, size))
                    return step_done;
                why = "a header not addressed to the PX-8 as the answer to this request";
            }
            if (got == 0)
                return give_up(std::string("no ") + what + " came");
            // Once a fault has struck, the server may send a block again
            // that the PX-8 no longer awaits, and bytes of it may be taken
            // for the start of the next one: no fault of the server's.
            if (got == 1 && !spoilt && answer.faults_used == 0)
                violation("dyrex sent %s", why.c_str());
            if (naks == px8.settings.resends)
                return give_up(std::string("the ") + what + " was still damaged after " +
                               std::to_string(naks) + " NAKs");
            narrate("damaged %s (%s); answering NAK", what,
                    got == 3 ? "it stopped short" : why.c_str());
            (void)line_discard(*px8.line);
            ++px8.counters.naks_sent;
            if (line_send(*px8.line, Bytes{WIRE_NAK}) != 1)
                return give_up("the line to dyrex failed");
            first_wait = px8.settings.answer_s;
        }
    }

    // Receives result message number index (the track for COPY and FORMAT)
    // under the firmware rule, acknowledges it and exchanges the closing EOTs.
    int receive_message_firmware(int index, Bytes& data) {
        const int size = px8_result_size(request.function);
        const bool whole_disk = request.function == FN_COPY || request.function == FN_FORMAT;
        Bytes header;
        if (receive_result_block(FaultPoint::res_hdr, index, WIRE_SOH, 7, px8.settings.result_s,
                                 size, header, "result header") != step_done)
            return step_lost;
        const int header_repeated = accept_header(index, header, size);
        if (header_repeated == -2)
            return give_up("the line to dyrex failed");
        if (header_repeated == 0) {
            if (!whole_disk)
                violation("after a NAK for a result header dyrex did not send it again");
            return give_up("the result header did not come again after the NAK");
        }
        if (receive_result_block(FaultPoint::res_data, index, WIRE_STX,
                                 static_cast<size_t>(size) + 4, px8.settings.answer_s, size, data,
                                 "result data block") != step_done)
            return step_lost;
        const int data_repeated = accept_data(index, data);
        if (data_repeated == -2)
            return give_up("the line to dyrex failed");
        if (data_repeated == 0) {
            check_repeats(data, -1, 0);
            return give_up("the result data block did not come again after the NAK");
        }
        (void)spoil_received(FaultPoint::res_eot, index, 1, px8.settings.answer_s);
        Bytes eot;
        if (hunt_block(WIRE_EOT, 1, px8.settings.answer_s, eot) != 1)
            return give_up("no EOT came after the result");
        if (send_at(FaultPoint::end, index, Bytes{WIRE_EOT}) == -2)
            return give_up("the line to dyrex failed");
        narrate("dyrex sends EOT; PX-8 answers EOT: the exchange is closed");
        ++answer.messages;
        check_repeats(data, header_repeated, data_repeated);
        return step_done;
    }

    // One block of a result message as the PX-8 awaits it: where its faults
    // go, its first byte and length, its check, its name in the narration,
    // and what goes out again when it does not come.
    struct ResultBlock {
        FaultPoint point;
        std::uint8_t first;
        size_t length;
        std::function<int(const Bytes&, std::string&)> check;
        const char* name;       // "result header", "result data block"
        Bytes again;            // sent again while the block does not come
        const char* again_said; // what that is, for the narration
        bool nak_is_silence;    // a NAK in its place asks for `again` too
    };

    // Takes one block of result message number index into block, answering
    // a damaged one with NAK and sending b.again when none comes. False when
    // no usable block came or the line failed.
    bool take_result_block(int index, const ResultBlock& b, Bytes& block) {
        int tries = 0;
        for (;;) {
            const bool spoilt =
                spoil_received(b.point, index, b.length, px8.settings.answer_s) == 1;
            const int got = receive_block(b.first, b.length, block);
            std::string why;
            if (got == 1 && b.check(block, why) == 1)
                return true;
            if (++tries > px8.settings.resends + 1) {
                narrate("no usable %s", b.name);
                return false;
            }
            if (got == 0 || (b.nak_is_silence && got == 2 && block[0] == WIRE_NAK)) {
                narrate("%s %s; %s", got == 0 ? "no" : "NAK instead of a", b.name, b.again_said);
                ++px8.counters.resends;
                if (line_send(*px8.line, b.again) != 1)
                    return false;
                continue;
            }
            if (got == 2) {
                narrate("0x%02x where a %s should start", block[0], b.name);
                (void)line_discard(*px8.line);
                continue;
            }
            narrate("damaged %s (%s); answering NAK", b.name,
                    got == 3 ? "it stopped short" : why.c_str());
            if (got == 1 && !spoilt)
                violation("dyrex sent %s", why.c_str());
            (void)line_discard(*px8.line);
            ++px8.counters.naks_sent;
            if (line_send(*px8.line, Bytes{WIRE_NAK}) != 1)
                return false;
        }
    }

    // The header of result message number index; resend goes out again
    // while it does not come.
    bool take_result_header(int index, const Bytes& resend, Bytes& header) {
        const ResultBlock b{
            FaultPoint::res_hdr,
            WIRE_SOH,
            7,
            [](const Bytes& h, std::string& why) { return wire_check_header(h, why); },
            "result header",
            resend,
            "sending the last block again",
            true};
        return take_result_block(index, b, header);
    }

    // The data block, of size + 4 bytes, of result message number index;
    // the header's ACK goes out again while it does not come.
    bool take_result_data(int index, int size, Bytes& data) {
        const ResultBlock b{
            FaultPoint::res_data,
            WIRE_STX,
            static_cast<size_t>(size) + 4,
            [size](const Bytes& d, std::string& why) { return wire_check_data(d, size, why); },
            "result data block",
            Bytes{WIRE_ACK},
            "acknowledging the header again",
            false};
        return take_result_block(index, b, data);
    }

    // The server closes result message number index with EOT; the PX-8
    // answers with EOT, acknowledging the data block again while none comes.
    // False when no EOT came or the line failed.
    bool close_result(int index) {
        (void)spoil_received(FaultPoint::res_eot, index, 1, px8.settings.answer_s);
        std::uint8_t byte = 0;
        int tries = 0;
        for (;;) {
            const int got = await_byte(byte, px8.settings.answer_s);
            if (got > 0 && byte == WIRE_EOT)
                break;
            if (got < 0 || ++tries > px8.settings.resends + 1) {
                narrate("no EOT after the result");
                return false;
            }
            if (got == 0) {
                narrate("no EOT after the result; acknowledging the data block again");
                ++px8.counters.resends;
                if (line_send(*px8.line, Bytes{WIRE_ACK}) != 1)
                    return false;
            } else {
                narrate("0x%02x where EOT should come", byte);
            }
        }
        if (send_at(FaultPoint::end, index, Bytes{WIRE_EOT}) == -2)
            return false;
        narrate("dyrex sends EOT; PX-8 answers EOT: the exchange is closed");
        return true;
    }

    // Receives result message number index (the track for COPY and FORMAT),
    // acknowledges it and exchanges the closing EOTs, under the flush rule.
    // resend is what to send again when the message does not come.
    int receive_message(int index, Bytes resend, Bytes& data) {
        const int size = px8_result_size(request.function);
        Bytes header;
        if (!take_result_header(index, resend, header))
            return step_lost;
        const int header_repeated = accept_header(index, header, size);
        if (header_repeated == -2 || !take_result_data(index, size, data))
            return step_lost;
        const int data_repeated = accept_data(index, data);
        if (data_repeated == -2 || !close_result(index))
            return step_lost;
        ++answer.messages;
        check_repeats(data, header_repeated, data_repeated);
        return step_done;
    }

    bool header_fits(const Bytes& h, int size) const {
        return h[1] == 0x01 && h[2] == px8.settings.source && h[3] == request.unit &&
               h[4] == request.function && h[5] == size;
    }

    void check_header_fields(const Bytes& h, int size) {
        if (h[1] != 0x01)
            violation("the result header has format 0x%02x, not 0x01", h[1]);
        if (h[2] != px8.settings.source)
            violation("the result header is addressed to 0x%02x, not to the PX-8 (0x%02x)", h[2],
                      px8.settings.source);
        if (h[3] != request.unit)
            violation("the result header comes from 0x%02x, not from unit 0x%02x", h[3],
                      request.unit);
        if (h[4] != request.function)
            violation("the result header carries function 0x%02x, not 0x%02x", h[4],
                      request.function);
        if (h[5] != size)
            violation("the result header gives size 0x%02x, not 0x%02x", h[5], size);
    }

    // Whether the server sent a block again after a NAK must match the kind
    // of message: a result is sent again, a track message is not (under the
    // firmware rule the PX-8 waits for it after its NAK, and either is left
    // to the outcome: a track message that does not come fails the operation).
    void check_repeats(const Bytes& data, int header_repeated, int data_repeated) {
        const bool track_message = is_track_message(data);
        if (track_message && firmware())
            return;
        const char* what = track_message ? "track message" : "result";
        if (header_repeated >= 0 && header_repeated != (track_message ? 0 : 1))
            violation("after a NAK for a %s header dyrex %s", what,
                      track_message ? "sent it again (it must wait for the ACK)"
                                    : "did not send it again");
        if (data_repeated >= 0 && data_repeated != (track_message ? 0 : 1))
            violation("after a NAK for a %s data block dyrex %s", what,
                      track_message ? "sent it again (it must wait for the ACK)"
                                    : "did not send it again");
    }

    bool is_track_message(const Bytes& data) const {
        if (request.function != FN_COPY && request.function != FN_FORMAT)
            return false;
        const std::uint8_t hi = data[1], rc = data[3];
        return hi != 0xFF && rc != RC_SELECT && rc != RC_WRITEP;
    }

    int attempt() {
        const WireRequest blocks = wire_request(request.unit, px8.settings.source, request.function,
                                                px8_request_bytes(request));
        (void)line_discard(*px8.line);
        if (send_at(FaultPoint::eot, -1, Bytes{WIRE_EOT}) == -2)
            return give_up("the line to dyrex failed");
        narrate("PX-8 sends EOT: a request begins");

        // Selection: ACK, or nothing for a unit that is not served.
        const Bytes selection = wire_selection(request.unit, px8.settings.source);
        if (request.expect_unanswered) {
            if (send_at(FaultPoint::sel, -1, selection) == -2)
                return step_lost;
            std::uint8_t byte = 0;
            const int got = await_byte(byte, px8.settings.answer_s);
            if (got == 0) {
                narrate("selection of unit 0x%02x unanswered, as expected", request.unit);
                return step_done;
            }
            if (got > 0 && byte == WIRE_ACK) {
                answer.selected = true;
                violation("dyrex acknowledged the selection of unit 0x%02x", request.unit);
            } else {
                violation("dyrex answered the selection of unit 0x%02x with 0x%02x", request.unit,
                          byte);
                return step_done;
            }
        } else {
            if (send_acknowledged(FaultPoint::sel, FaultPoint::sel_ack, selection, "selection") !=
                step_done)
                return step_lost;
            answer.selected = true;
        }
        if (send_acknowledged(FaultPoint::hdr, FaultPoint::hdr_ack, blocks.header,
                              "request header") != step_done)
            return step_lost;
        if (send_acknowledged(FaultPoint::data, FaultPoint::data_ack, blocks.data,
                              "request data block") != step_done)
            return step_lost;
        if (send_at(FaultPoint::close, -1, Bytes{WIRE_EOT}) == -2)
            return give_up("the line to dyrex failed");
        narrate("PX-8 sends EOT: the request is complete, dyrex carries it out");

        const bool whole_disk = request.function == FN_COPY || request.function == FN_FORMAT;
        Bytes resend{WIRE_EOT};
        for (int index = 0;; ++index) {
            if (index > 0 && send_at(FaultPoint::lead, index, Bytes{WIRE_EOT}) == -2)
                return give_up("the line to dyrex failed");
            Bytes data;
            const int message = whole_disk ? index : 0;
            if ((firmware() ? receive_message_firmware(message, data)
                            : receive_message(message, resend, data)) != step_done)
                return step_lost;
            if (request.function == FN_READ) {
                std::memcpy(answer.data.data(), data.data() + 1, RECORD_SIZE);
                answer.code = data[1 + RECORD_SIZE];
                return step_done;
            }
            if (!whole_disk) {
                answer.code = data[1];
                return step_done;
            }
            answer.hi = data[1];
            answer.lo = data[2];
            answer.code = data[3];
            if (!is_track_message(data)) {
                answer.final_result = true;
                return step_done;
            }
            if (answer.hi != 0 || answer.lo != index)
                violation("track message %d names HI_TRK 0x%02x LO_TRK 0x%02x", index, answer.hi,
                          answer.lo);
            answer.track_codes.push_back(answer.code);
            if (index == TRACKS - 1)
                return step_done;
        }
    }
};

} // namespace

int px8_exchange(Px8& px8, const Request& request, Answer& answer) {
    answer = Answer{};
    ++px8.counters.requests;
    Exchange exchange{px8, request, answer, std::vector<bool>(request.faults.size(), false), {}};
    const double start = line_now();
    const bool firmware = px8.settings.rule == Px8Rule::firmware;
    for (int round = 0; round <= (firmware ? 0 : px8.settings.restarts); ++round) {
        if (round > 0) {
            ++px8.counters.restarts;
            exchange.narrate("starting the request again from EOT");
            std::string why;
            if (px8_flush_line(px8, why) != 1) {
                answer.failure = why;
                break;
            }
            // What earlier rounds received does not count.
            const auto violations = answer.violations;
            const int faults_used = answer.faults_used;
            const double fault_at = answer.fault_at;
            answer = Answer{};
            answer.violations = violations;
            answer.faults_used = faults_used;
            answer.fault_at = fault_at;
        }
        if (exchange.attempt() == step_done) {
            answer.seconds = line_now() - start;
            return 1;
        }
        if (px8.line->closed) {
            answer.failure = "the line to dyrex closed";
            break;
        }
    }
    if (firmware) {
        // The PX-8 shows a BDOS error; the next operation starts a moment later.
        ++px8.counters.failed;
        if (answer.failure.empty())
            answer.failure = "the operation failed (a BDOS error on the PX-8): " + exchange.lost;
        answer.seconds = line_now() - start;
        line_pause_until(*px8.line, line_now() + px8.settings.pause_s);
        return -1;
    }
    if (answer.failure.empty())
        answer.failure = "no complete answer after " + std::to_string(px8.settings.restarts + 1) +
                         " tries from EOT";
    answer.seconds = line_now() - start;
    return -1;
}

int px8_flush_line(Px8& px8, std::string& why) {
    Line& line = *px8.line;
    ++px8.counters.flushes;
    const Bytes filler(256, 0x00);
    auto consumed = [&line] { return line.sent - line_unread(line); };
    long quiet_from = consumed();
    const long limit = line.sent + 256 * 1024;
    for (;;) {
        if (line_discard(line) > 0)
            quiet_from = consumed();
        if (consumed() - quiet_from >= 1024) {
            // Quiet for long enough: stop pouring and let the server take
            // in what is still queued, watching for a late reply.
            if (line_unread(line) > 0) {
                line_sleep_until(line_now() + 0.001);
                continue;
            }
            line_sleep_until(line_now() + 0.03);
            if (line_discard(line) > 0) {
                quiet_from = consumed();
                continue;
            }
            return 1;
        }
        if (line.sent > limit) {
            why = "dyrex did not fall quiet while px8sim flushed the line with 256 KB";
            return -1;
        }
        if (line_unread(line) > 1024) {
            line_sleep_until(line_now() + 0.001);
            continue;
        }
        if (line_send(line, filler, true) != 1) {
            why = "the line to dyrex closed while px8sim flushed it";
            return -1;
        }
        if (line.peer_fd < 0)
            (void)tcdrain(line.fd);
    }
}

} // namespace px8sim
