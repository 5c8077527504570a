/*
 * Keeps waiting pictures sorted by the moment they leave, and decides from a few flags and
 * counters which commits may go. ask() fills the list, and take_due() empties its due front and
 * counts those pictures as in flight until picture_reported(). wake_at() goes by the same
 * conditions but changes nothing.
 */
#include "platform/display/wayland_commit_schedule.h"

#include <algorithm>
#include <utility>

namespace velantis {

std::optional<WaylandCommitSchedule::Commit> WaylandCommitSchedule::ask(const Commit& commit) {
    const auto replaced = std::find_if(waiting_.begin(), waiting_.end(),
                                       [&commit](const Commit& c) { return c.msc == commit.msc; });
    if (replaced != waiting_.end()) {
        const Commit first = *replaced;
        waiting_.erase(replaced);
        return first;
    }
    // One asked for after the first was committed goes at its moment: the
    // compositor shows the latest it has when it paints.
    waiting_.push_back(commit);
    // Stable, so pictures with equal moments leave in the order they were asked for.
    std::stable_sort(waiting_.begin(), waiting_.end(),
                     [](const Commit& a, const Commit& b) { return a.at < b.at; });
    return std::nullopt;
}

bool WaylandCommitSchedule::position_taken() { return std::exchange(position_pending_, false); }

bool WaylandCommitSchedule::probe_may_leave() const {
    return probes_wanted_ > 0 && !probe_in_flight_ && pictures_in_flight_ == 0;
}

WaylandCommitSchedule::Due WaylandCommitSchedule::take_due(MonoTime now) {
    Due due;
    // A picture waits for its new position to take effect.
    while (!position_pending_ && !waiting_.empty() && waiting_.front().at <= now) {
        due.pictures.push_back(waiting_.front());
        waiting_.erase(waiting_.begin());
        ++pictures_in_flight_;
    }
    // Checked after the loop: a picture taken just now is already in flight and holds the probe
    // back.
    if (probe_may_leave() && now >= probe_not_before_) {
        probe_in_flight_ = true;
        due.probe = true;
    }
    return due;
}

void WaylandCommitSchedule::picture_reported() {
    if (pictures_in_flight_ > 0) --pictures_in_flight_;
}

void WaylandCommitSchedule::probe_presented() {
    probe_in_flight_ = false;
    if (probes_wanted_ > 0) --probes_wanted_;
}

void WaylandCommitSchedule::probe_discarded(MonoTime now) {
    probe_in_flight_ = false;
    // The wanted count stays, so the probe is made again: discarded at 1'000'000, it may leave
    // from 1'005'000.
    probe_not_before_ = now + kProbeRetryUs;
}

std::optional<MonoTime> WaylandCommitSchedule::wake_at() const {
    std::optional<MonoTime> next;
    if (!waiting_.empty() && !position_pending_) next = waiting_.front().at;
    // Before any discard this moment is 0, long past, which makes the worker's wait zero.
    if (probe_may_leave() && (!next || probe_not_before_ < *next)) next = probe_not_before_;
    return next;
}

bool WaylandCommitSchedule::holds(std::uint64_t buffer) const {
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [buffer](const Commit& c) { return c.buffer == buffer; });
}

}  // namespace velantis
