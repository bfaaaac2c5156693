#include "bench/session/event_runs.hpp"

#include <algorithm>
#include <cstddef>

namespace bench {

void EventRuns::add(const KeyEventEntry& e, std::string_view cause) {
    last_ = e.seq;
    if (!runs_.empty()) {
        EventRun& r = runs_.back();
        if (r.id == e.id && r.value == e.value && r.cause == cause && r.last + 1 == e.seq) {
            r.last = e.seq;
            return;
        }
    }
    runs_.push_back({e.seq, e.seq, e.id, e.value, e.meaning, std::string(cause)});
    while (runs_.size() > most_)
        runs_.pop_front();
}

std::vector<EventRun> EventRuns::after(std::uint64_t after, std::size_t limit) const {
    // Runs are in event order and only the newest one grows, so those ending after `after` are
    // the tail of the list.
    auto from = std::partition_point(runs_.begin(), runs_.end(),
                                     [after](const EventRun& r) { return r.last <= after; });
    if (static_cast<std::size_t>(runs_.end() - from) > limit)
        from = runs_.end() - static_cast<std::ptrdiff_t>(limit);
    return {from, runs_.end()};
}

void EventRuns::clear() {
    runs_.clear();
    last_ = 0;
}

} // namespace bench
