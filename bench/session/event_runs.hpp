// The key event history of `gaugebench serve`, kept as runs: consecutive events with the same id,
// value and cause are one entry with a count. A gauge that repeats an event on every update (the
// key's running check) then fills one entry, not the whole history, and the user's own events
// stay in view. The number of runs kept is bounded, not the number of events.
#pragma once

#include "bench/session/live_panel.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct EventRun {
    std::uint64_t first = 0; // number of the run's first event; it names the run
    std::uint64_t last = 0;  // number of its newest event: the run grows here
    std::uint32_t id = 0;
    std::uint32_t value = 0;
    std::string meaning; // what the panel's model does with it; empty if nothing
    // The page's request during which the events were sent ("click Magneto_Switch", "token
    // 415", "step"); empty for the panel's own updates.
    std::string cause;
    std::uint64_t count() const { return last - first + 1; }
};

class EventRuns {
  public:
    explicit EventRuns(std::size_t most_runs) : most_(most_runs) {}

    // Adds the next event; its number must follow the last one added (events come in order).
    void add(const KeyEventEntry& e, std::string_view cause);
    // The number of the newest event added, 0 when none.
    std::uint64_t last_event() const { return last_; }
    // The runs that began or grew after event `after`, oldest first; the newest `limit` of them.
    std::vector<EventRun> after(std::uint64_t after, std::size_t limit) const;
    std::size_t size() const { return runs_.size(); }
    void clear();

  private:
    std::size_t most_;
    std::deque<EventRun> runs_;
    std::uint64_t last_ = 0;
};

} // namespace bench
