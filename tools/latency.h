// The latency timer of a USB serial adapter at the server's end of the line.
//
// How it works: an FTDI-type USB adapter collects the bytes it receives from
// the wire in a buffer and passes them to the computer in USB packets of 64
// bytes, two of them status, so at most 62 data bytes. A packet goes as soon
// as 62 bytes are waiting; a partial one only when the adapter's latency
// timer expires (16 ms unless the driver lowers it; Linux sets 1 ms for a
// port in low-latency mode). The timer starts again whenever a packet goes
// to the computer, and when it expires with nothing waiting the adapter
// sends a packet of status bytes alone and starts it again: so the timer
// runs on by itself, and a byte that arrives alone waits between almost
// nothing and the whole period, as on the chip.
//
// px8sim puts this model between its wire and the descriptor to the server:
// each byte towards the server enters the adapter when its last bit is on the
// wire and reaches the descriptor when its packet leaves. The server's own
// bytes pass without delay (the adapter sends what the computer gives it at
// once), so only the blocks and answers of the PX-8 are held up.
//
// Index:
//   adapter_open     switch the model on with a latency in milliseconds (0: off)
//   adapter_take     bytes that reached the adapter from the wire, with times
//   adapter_next     when the next packet leaves (infinity: nothing waiting)
//   adapter_release  the bytes of every packet that has left by a time
//   adapter_held     bytes in the adapter, not yet passed on
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>

#include "wire.h"

namespace px8sim {

// Data bytes of one full USB packet of the adapter.
constexpr std::size_t ADAPTER_PACKET = 62;

struct Adapter {
    double period_s = 0;   // the latency timer; 0: no adapter on the line
    double timer_from = 0; // when the timer last started
    struct Held {
        std::uint8_t byte;
        double at; // when it reached the adapter
    };
    std::deque<Held> held;
};

// Starts the model with the timer's period (0 or less: the model is off) and
// the timer running from `now`.
void adapter_open(Adapter& adapter, double latency_ms, double now);
inline bool adapter_on(const Adapter& adapter) {
    return adapter.period_s > 0;
}
// `n` bytes reached the adapter, the first at `first_at` and each next one
// `per_byte_s` later.
void adapter_take(Adapter& adapter, const std::uint8_t* bytes, std::size_t n, double first_at,
                  double per_byte_s);
// The time the next packet leaves for the computer, or infinity when no byte
// is waiting.
double adapter_next(const Adapter& adapter);
// Appends to `out` the bytes of every packet that has left by `now`, in
// order, and returns how many.
std::size_t adapter_release(Adapter& adapter, double now, Bytes& out);
inline std::size_t adapter_held(const Adapter& adapter) {
    return adapter.held.size();
}

} // namespace px8sim
