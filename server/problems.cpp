// Line problems under -v (see problems.h).
#include "problems.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "command.h"
#include "loop.h"
#include "repeats.h"

namespace {

// How far the request had come in `state`: its selection, also its header,
// also its data block.
enum Known { UNIT, FUNCTION, DRIVE };

Known known_in(int state) {
    switch (state) {
    case ST_DEST:
    case ST_DEST_ACK:
    case ST_HEAD:
        return UNIT;
    case ST_HEAD_ACK:
    case ST_DATA:
        return FUNCTION;
    default:
        return DRIVE;
    }
}

// A phrase of a problem line, held by value.
template <std::size_t N> struct Phrase {
    char s[N];
};

// "a request for FDD1", "a WRITEHST for FDD1", "a READ of drive D: (FDD1)".
Phrase<80> request_text(const LinkBuffers& link, const Exchange& exchange, int state,
                        const DISK* disks) {
    Phrase<80> phrase;
    char (&text)[80] = phrase.s;
    // The unit selected (a RESET or CHANGE deselects it: then the selection's).
    const int selected = exchange.unit;
    const char* unit =
        unitname(selected == FDD1 || selected == FDD2 ? selected : link.inmsg.init.dst);
    const Known known = known_in(state);
    if (known == UNIT) {
        std::snprintf(text, sizeof text, "a request for %s", unit);
        return phrase;
    }
    const int fnc = link.inmsg.head.fnc;
    char name[24];
    if (std::strcmp(epsp_name(fnc), "INVALID") == 0)
        std::snprintf(name, sizeof name, "request 0x%02x", fnc);
    else
        std::snprintf(name, sizeof name, "%s", epsp_name(fnc));
    const bool one_drive = fnc == FNC_READ || fnc == FNC_WRITE || fnc == FNC_FORMAT;
    const int index = known == DRIVE && one_drive && disks != nullptr
                          ? disk_check(exchange, &link.inmsg, disks)
                          : BAD_SELECT;
    if (index >= 0 && index < NDISKS)
        std::snprintf(text, sizeof text, "a %s of drive %c: (%s)", name, 'D' + index, unit);
    else
        std::snprintf(text, sizeof text, "a %s for %s", name, unit);
    return phrase;
}

// The block awaited in `state`, as "the header of a request for FDD1".
Phrase<128> awaited_text(const LinkBuffers& link, const Exchange& exchange, int state,
                         const DISK* disks) {
    Phrase<128> phrase;
    const char* block = nullptr;
    switch (state) {
    case ST_EOT:
    case ST_SELECT:
        std::snprintf(phrase.s, sizeof phrase.s, "the selection");
        return phrase;
    case ST_HEAD:
        block = "the header of";
        break;
    case ST_DATA:
        block = "the data block of";
        break;
    case ST_REQ_EOT:
        block = "the EOT that ends";
        break;
    case ST_RES_HEAD_ACK:
        block = "the acknowledgement of the result header of";
        break;
    case ST_RES_DATA_ACK:
        block = "the acknowledgement of the result data block of";
        break;
    case ST_RES_EOT_WAIT:
        block = "the EOT that closes";
        break;
    default:
        block = "the next block of";
        break;
    }
    std::snprintf(phrase.s, sizeof phrase.s, "%s %s", block,
                  request_text(link, exchange, state, disks).s);
    return phrase;
}

// The block sent in `state`, as "the result header of a READ ...".
Phrase<128> sent_text(const LinkBuffers& link, const Exchange& exchange, int state,
                      const DISK* disks) {
    Phrase<128> phrase;
    const char* block = nullptr;
    switch (state) {
    case ST_DEST_ACK:
        block = "the acknowledgement of the selection of";
        break;
    case ST_HEAD_ACK:
        block = "the acknowledgement of the header of";
        break;
    case ST_DATA_ACK:
        block = "the acknowledgement of the data block of";
        break;
    case ST_RES_HEAD:
    case ST_RES_HEAD_ACK:
        block = "the result header of";
        break;
    case ST_RES_DATA:
    case ST_RES_DATA_ACK:
        block = "the result data block of";
        break;
    default:
        block = "the EOT that closes";
        break;
    }
    std::snprintf(phrase.s, sizeof phrase.s, "%s %s", block,
                  request_text(link, exchange, state, disks).s);
    return phrase;
}

// Writes a problem line that ends in a NAK once for the tries of one wait:
// when the same problem comes again before a step succeeds (the count
// `tries` not 0), only the link layer's line (folded) shows it again.
void say_once(Exchange& exchange, const char* line, int tries) {
    auto& last_nak = exchange.last_nak;
    if (tries > 0 && std::strcmp(line, last_nak.data()) == 0)
        return;
    std::snprintf(last_nak.data(), last_nak.size(), "%s", line);
    repeat_line(stdout, line);
}

} // namespace

void problem_checksum(const LinkBuffers& link, Exchange& exchange, int state, UCHAR got,
                      UCHAR computed, const DISK* disks, int tries) {
    if (!opt_v)
        return;
    char line[200];
    std::snprintf(line, sizeof line, "Bad checksum 0x%02x (not 0x%02x) in %s; NAK sent.\n", got,
                  computed, awaited_text(link, exchange, state, disks).s);
    say_once(exchange, line, tries);
}

void problem_bad_block(const LinkBuffers& link, Exchange& exchange, int state, const DISK* disks,
                       int tries) {
    if (!opt_v)
        return;
    char line[200];
    std::snprintf(line, sizeof line, "Bad block in place of %s; line drained, NAK sent.\n",
                  awaited_text(link, exchange, state, disks).s);
    say_once(exchange, line, tries);
}

// The awaited block without its article: "header of a request for FDD1".
static const char* without_the(const char* text) {
    return std::strncmp(text, "the ", 4) == 0 ? text + 4 : text;
}

void problem_waits_nak(const LinkBuffers& link, const Exchange& exchange, int state,
                       const DISK* disks) {
    if (opt_v)
        repeat_printf(stdout, "No good %s after %d tries; NAK sent.\n",
                      without_the(awaited_text(link, exchange, state, disks).s), RETRY_NAK);
}

void problem_nak_received(const LinkBuffers& link, const Exchange& exchange, int state,
                          const DISK* disks) {
    if (opt_v)
        repeat_printf(stdout, "NAK received for %s; it is sent again.\n",
                      sent_text(link, exchange, state, disks).s);
}

void problem_track_nak(const LinkBuffers& link, const Exchange& exchange, int sent,
                       const DISK* disks) {
    if (opt_v)
        repeat_printf(stdout, "NAK received for the %s of a track message of %s.\n",
                      sent == SOH   ? "header"
                      : sent == STX ? "data block"
                                    : "EOT",
                      request_text(link, exchange, ST_ACT, disks).s);
}

void problem_reset_waits(const LinkBuffers& link, const Exchange& exchange, int state,
                         const DISK* disks) {
    if (opt_v)
        repeat_printf(stdout, "Link reset: no good %s after %d tries; waiting for a new request.\n",
                      without_the(awaited_text(link, exchange, state, disks).s), RETRY_RESET);
}

void problem_reset_send(const LinkBuffers& link, const Exchange& exchange, int state,
                        const DISK* disks) {
    if (opt_v)
        repeat_printf(stdout,
                      "Link reset: the line did not take all of %s; waiting for a new request.\n",
                      sent_text(link, exchange, state, disks).s);
}

void problem_reset_state(int state) {
    if (opt_v)
        repeat_printf(stdout, "Link reset from the unknown protocol state %d.\n", state);
}
