// The state of the exchange with the PX-8 beyond its blocks.
//
// A request addresses a unit in its selection block, and every later block of
// the exchange belongs to that unit: the command handler notes the unit when
// it checks the selection and maps each request's drive code onto a slot of
// it; the problem reports name it. The problem reports also keep the last line
// that ended in a NAK, so that the same problem coming back within one wait is
// written only once (problems.h). The session holds one such record; a fresh
// one is the state at program start.
#pragma once

#include <array>

struct Exchange {
    // Selected unit: 0x31 or 0x32 while selected, 5 after a failed selection
    // or a RESET or CHANGE, -1 until the first selection.
    int unit = -1;
    // The last problem line that ended in a NAK; empty before the first.
    std::array<char, 200> last_nak{};
};
