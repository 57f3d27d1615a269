// The latency timer of a USB serial adapter (see latency.h).
#include "latency.h"

#include <algorithm>
#include <cmath>

namespace px8sim {

void adapter_open(Adapter& adapter, double latency_ms, double now) {
    adapter = Adapter{};
    adapter.period_s = latency_ms > 0 ? latency_ms / 1000.0 : 0;
    adapter.timer_from = now;
}

void adapter_take(Adapter& adapter, const std::uint8_t* bytes, std::size_t n, double first_at,
                  double per_byte_s) {
    for (std::size_t i = 0; i < n; ++i)
        adapter.held.push_back({bytes[i], first_at + per_byte_s * static_cast<double>(i)});
}

// The first expiry of the timer after `t`: it expires every period from the
// time it last started (with nothing waiting it starts again at once).
static double expiry_after(const Adapter& adapter, double t) {
    const double from = adapter.timer_from;
    const double periods = std::floor((std::max(t, from) - from) / adapter.period_s) + 1;
    return from + periods * adapter.period_s;
}

double adapter_next(const Adapter& adapter) {
    if (adapter.held.empty() || !adapter_on(adapter))
        return std::numeric_limits<double>::infinity();
    double leaves = expiry_after(adapter, adapter.held.front().at);
    if (adapter.held.size() >= ADAPTER_PACKET)
        leaves = std::min(leaves, adapter.held[ADAPTER_PACKET - 1].at);
    return leaves;
}

std::size_t adapter_release(Adapter& adapter, double now, Bytes& out) {
    std::size_t released = 0;
    for (;;) {
        const double leaves = adapter_next(adapter);
        if (leaves > now)
            return released;
        // The packet carries what had arrived when it left, 62 bytes at most.
        std::size_t n = 0;
        while (n < adapter.held.size() && n < ADAPTER_PACKET && adapter.held[n].at <= leaves)
            ++n;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(adapter.held[i].byte);
        adapter.held.erase(adapter.held.begin(), adapter.held.begin() + static_cast<long>(n));
        adapter.timer_from = leaves;
        released += n;
    }
}

} // namespace px8sim
