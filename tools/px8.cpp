// The PX-8's side of one EPSP floppy request (see px8.h).
#include "px8.h"

#include <cstdarg>
#include <cstring>
#include <termios.h>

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
            ++answer.faults_used;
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
                line_sleep_until(line_now() + (f->arg >= 0 ? f->arg : 1000) / 1000.0);
                break;
            case FaultKind::garbage: {
                Bytes junk = fault_junk(f->arg > 0 ? f->arg : 3, px8.rng);
                bytes.insert(bytes.begin(), junk.begin(), junk.end());
                break;
            }
            case FaultKind::drop: {
                const size_t at = f->arg >= 0 ? static_cast<size_t>(f->arg) : bytes.size() / 2;
                if (at < bytes.size())
                    bytes.erase(bytes.begin() + static_cast<long>(at));
                break;
            }
            case FaultKind::sum:
                bytes.back() = static_cast<std::uint8_t>(bytes.back() + 1);
                break;
            case FaultKind::nak:
                bytes = Bytes{WIRE_NAK};
                break;
            }
        }
        if (!bytes.empty() && line_send(*px8.line, bytes) != 1)
            return -2;
        return kind;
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
    // again after a NAK or no answer, up to the resend limit.
    int send_acknowledged(FaultPoint point, const Bytes& block, const char* what) {
        for (int attempt = 0; attempt <= px8.settings.resends; ++attempt) {
            if (attempt > 0) {
                ++px8.counters.resends;
                narrate("sending the %s again", what);
            }
            const int fault = send_at(point, -1, block);
            if (fault == -2)
                return step_lost;
            std::uint8_t byte = 0;
            const int got = await_byte(byte, px8.settings.answer_s);
            if (got < 0)
                return step_lost;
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
        return step_lost;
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

    // Receives result message number index (the track for COPY and FORMAT),
    // acknowledges it and exchanges the closing EOTs. resend is what to send
    // again when the message does not come.
    int receive_message(int index, Bytes resend, Bytes& data) {
        const int size = px8_result_size(request.function);
        const size_t data_length = static_cast<size_t>(size) + 4;
        Bytes header;
        int tries = 0;
        for (;;) {
            const int got = receive_block(WIRE_SOH, 7, header);
            std::string why;
            if (got == 1 && wire_check_header(header, why) == 1)
                break;
            if (++tries > px8.settings.resends + 1) {
                narrate("no usable result header");
                return step_lost;
            }
            if (got == 0 || (got == 2 && header[0] == WIRE_NAK)) {
                narrate(got == 0 ? "no result header; sending the last block again"
                                 : "NAK instead of a result header; sending the last block again");
                ++px8.counters.resends;
                if (line_send(*px8.line, resend) != 1)
                    return step_lost;
                continue;
            }
            if (got == 2) {
                narrate("0x%02x where a result header should start", header[0]);
                (void)line_discard(*px8.line);
                continue;
            }
            narrate("damaged result header (%s); answering NAK",
                    got == 3 ? "it stopped short" : why.c_str());
            if (got == 1)
                violation("dyrex sent %s", why.c_str());
            (void)line_discard(*px8.line);
            ++px8.counters.naks_sent;
            if (line_send(*px8.line, Bytes{WIRE_NAK}) != 1)
                return step_lost;
        }
        check_header_fields(header, size);
        narrate("dyrex sends the result header %s; PX-8 answers ACK", hex(header).c_str());

        // ACK the header (or the armed NAK), and see whether it comes again.
        int header_repeated = -1; // -1: no NAK sent; 0: not repeated; 1: repeated
        for (;;) {
            const int fault = send_at(FaultPoint::ack_hdr, index, Bytes{WIRE_ACK});
            if (fault == -2)
                return step_lost;
            if (fault != static_cast<int>(FaultKind::nak))
                break;
            Bytes again;
            const int repeat = await_repeat(WIRE_SOH, header, again);
            header_repeated = repeat == 1 ? 1 : 0;
            if (repeat == 2) {
                violation("after a NAK for its result header dyrex sent something else");
                (void)line_discard(*px8.line);
            }
            if (repeat != 1) { // nothing came again: acknowledge the first one now
                if (line_send(*px8.line, Bytes{WIRE_ACK}) != 1)
                    return step_lost;
                break;
            }
        }

        tries = 0;
        for (;;) {
            const int got = receive_block(WIRE_STX, data_length, data);
            std::string why;
            if (got == 1 && wire_check_data(data, size, why) == 1)
                break;
            if (++tries > px8.settings.resends + 1) {
                narrate("no usable result data block");
                return step_lost;
            }
            if (got == 0) {
                narrate("no result data block; acknowledging the header again");
                ++px8.counters.resends;
                if (line_send(*px8.line, Bytes{WIRE_ACK}) != 1)
                    return step_lost;
                continue;
            }
            if (got == 2) {
                narrate("0x%02x where a result data block should start", data[0]);
                (void)line_discard(*px8.line);
                continue;
            }
            narrate("damaged result data block (%s); answering NAK",
                    got == 3 ? "it stopped short" : why.c_str());
            if (got == 1)
                violation("dyrex sent %s", why.c_str());
            (void)line_discard(*px8.line);
            ++px8.counters.naks_sent;
            if (line_send(*px8.line, Bytes{WIRE_NAK}) != 1)
                return step_lost;
        }

        narrate("dyrex sends the result data block %s; PX-8 answers ACK", hex(data).c_str());
        int data_repeated = -1;
        for (;;) {
            const int fault = send_at(FaultPoint::ack_data, index, Bytes{WIRE_ACK});
            if (fault == -2)
                return step_lost;
            if (fault != static_cast<int>(FaultKind::nak))
                break;
            Bytes again;
            const int repeat = await_repeat(WIRE_STX, data, again);
            data_repeated = repeat == 1 ? 1 : 0;
            if (repeat == 2) {
                violation("after a NAK for its result data block dyrex sent something else");
                (void)line_discard(*px8.line);
            }
            if (repeat != 1) {
                if (line_send(*px8.line, Bytes{WIRE_ACK}) != 1)
                    return step_lost;
                break;
            }
        }

        // The server closes with EOT; the PX-8 answers with EOT.
        std::uint8_t byte = 0;
        tries = 0;
        for (;;) {
            const int got = await_byte(byte, px8.settings.answer_s);
            if (got > 0 && byte == WIRE_EOT)
                break;
            if (got < 0 || ++tries > px8.settings.resends + 1) {
                narrate("no EOT after the result");
                return step_lost;
            }
            if (got == 0) {
                narrate("no EOT after the result; acknowledging the data block again");
                ++px8.counters.resends;
                if (line_send(*px8.line, Bytes{WIRE_ACK}) != 1)
                    return step_lost;
            } else {
                narrate("0x%02x where EOT should come", byte);
            }
        }
        if (send_at(FaultPoint::end, index, Bytes{WIRE_EOT}) == -2)
            return step_lost;
        narrate("dyrex sends EOT; PX-8 answers EOT: the exchange is closed");

        ++answer.messages;
        check_repeats(data, header_repeated, data_repeated);
        return step_done;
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
    // of message: a result is sent again, a track message is not.
    void check_repeats(const Bytes& data, int header_repeated, int data_repeated) {
        const bool track_message = is_track_message(data);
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
            return step_lost;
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
            if (send_acknowledged(FaultPoint::sel, selection, "selection") != step_done)
                return step_lost;
            answer.selected = true;
        }
        if (send_acknowledged(FaultPoint::hdr, blocks.header, "request header") != step_done)
            return step_lost;
        if (send_acknowledged(FaultPoint::data, blocks.data, "request data block") != step_done)
            return step_lost;
        if (send_at(FaultPoint::close, -1, Bytes{WIRE_EOT}) == -2)
            return step_lost;
        narrate("PX-8 sends EOT: the request is complete, dyrex carries it out");

        const bool whole_disk = request.function == FN_COPY || request.function == FN_FORMAT;
        Bytes resend{WIRE_EOT};
        for (int index = 0;; ++index) {
            if (index > 0 && send_at(FaultPoint::lead, index, Bytes{WIRE_EOT}) == -2)
                return step_lost;
            Bytes data;
            if (receive_message(whole_disk ? index : 0, resend, data) != step_done)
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
    Exchange exchange{px8, request, answer, std::vector<bool>(request.faults.size(), false)};
    const double start = line_now();
    for (int round = 0; round <= px8.settings.restarts; ++round) {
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
            answer = Answer{};
            answer.violations = violations;
            answer.faults_used = faults_used;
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
