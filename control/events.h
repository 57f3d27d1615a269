// The event feed: what happens in the drive server, for the clients that
// follow GET /api/events.
//
// The drive server publishes events (ControlServer::publish) from its own
// thread; they wait in a feed of at most event_feed_size events (more are
// counted, not kept) until the control server's thread takes them. That
// thread takes them every 100 ms while a client follows the stream and
// sends all it took as one server-sent event, so a client gets at most ten
// messages a second however busy the line is: each message holds at most
// event_batch events, and says how many more were folded away.
//
// Index:
//   ControlEvent     one event
//   EventFeed::push  add an event (any thread)
//   EventFeed::take  the events waiting, and how many were dropped
//   EventFeed::clear forget what waits
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace control {

inline constexpr std::size_t event_feed_size = 256;
inline constexpr std::size_t event_batch = 64;

struct ControlEvent {
    std::string kind;     // "request", "line", "mount", "eject", "protect", ...
    char drive = 0;       // 'd' to 'g'; 0: the event concerns no drive
    int track = -1;       // a request's track, sector and result; -1: none
    int sector = -1;
    int result = -1;
    std::string text;     // what happened, in words; may hold any bytes
};

class EventFeed {
  public:
    void push(const ControlEvent& event) {
        std::lock_guard<std::mutex> hold(lock_);
        if (events_.size() < event_feed_size)
            events_.push_back(event);
        else
            ++dropped_;
    }
    // Moves the waiting events into *out; *dropped gets the count of those
    // that did not fit. Both start again from nothing.
    void take(std::vector<ControlEvent>* out, std::size_t* dropped) {
        std::lock_guard<std::mutex> hold(lock_);
        out->swap(events_);
        events_.clear();
        *dropped = dropped_;
        dropped_ = 0;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        events_.clear();
        dropped_ = 0;
    }

  private:
    std::mutex lock_;
    std::vector<ControlEvent> events_;
    std::size_t dropped_ = 0;
};

} // namespace control
