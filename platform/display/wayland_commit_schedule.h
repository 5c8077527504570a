// When the Wayland presentation's commits leave, decided without a display:
// the pictures waiting for their moment, the probes (commits of what the
// surface already shows, made to have a frame reported) and what holds them
// back, and when the worker that makes the commits must wake. The transport
// (wayland_present_refresh.cpp) asks it under its lock and acts on what it
// answers. No display, no clock: every moment is an argument.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/display/mono_time.h"

namespace velantis {

class WaylandCommitSchedule {
  public:
    // A picture's commit waiting for its moment: the buffer is the pool's
    // id, `msc` the refresh it is meant for, `at` when it leaves and `due`
    // when the picture is due.
    struct Commit {
        std::uint32_t serial = 0;
        std::uint64_t buffer = 0;
        std::uint64_t msc = 0;
        MonoTime at = 0;
        MonoTime due = 0;
    };
    // What leaves the program now: the pictures, first due first, and
    // whether a probe follows them.
    struct Due {
        std::vector<Commit> pictures;
        bool probe = false;
    };

    // How long after a discarded probe the next is made.
    static constexpr MonoTime kProbeRetryUs = 5000;

    // A picture for refresh `commit.msc`. One for the same refresh still
    // waiting here is replaced, and neither leaves: the surface stays as the
    // toolkit's frame shows it (the replacement is the same square without
    // the first's picture). Returns the first, when it was replaced.
    std::optional<Commit> ask(const Commit& commit);

    // A new position of the surface goes with the toolkit's next commit;
    // pictures wait for it. position_taken(): that commit was made; returns
    // whether a position was waiting.
    void position_set() { position_pending_ = true; }
    bool position_taken();

    // One more refresh to be reported by a probe.
    void probe_asked() { ++probes_wanted_; }

    // What must leave at `now`; what it returns counts as committed.
    Due take_due(MonoTime now);
    // The report of a committed picture came (presented or discarded).
    void picture_reported();
    // A probe's frame was presented; or discarded at `now` (the surface was
    // not on the screen yet), and it is made again a little later.
    void probe_presented();
    void probe_discarded(MonoTime now);

    // When the worker must wake to make a commit; none while nothing can
    // leave before a report comes, or the toolkit commits, or more is asked.
    [[nodiscard]] std::optional<MonoTime> wake_at() const;

    // Whether a picture waiting here shows `buffer`.
    [[nodiscard]] bool holds(std::uint64_t buffer) const;
    [[nodiscard]] bool empty() const { return waiting_.empty(); }

  private:
    // Whether a probe may leave once its moment has come; the one condition
    // both the commits and the worker's wake-up go by. A probe made before
    // the compositor painted a picture would replace it (and the picture
    // would be reported as never shown): none meanwhile, and the picture's
    // report wakes the worker.
    [[nodiscard]] bool probe_may_leave() const;

    std::vector<Commit> waiting_;  // first leaving first
    bool position_pending_ = false;
    int probes_wanted_ = 0;
    bool probe_in_flight_ = false;
    MonoTime probe_not_before_ = 0;
    int pictures_in_flight_ = 0;  // committed, their reports not yet in
};

}  // namespace velantis
