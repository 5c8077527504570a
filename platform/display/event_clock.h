// Times of input events. The X server stamps every event with its own clock
// in whole milliseconds; on Linux that clock is the monotonic clock, the same
// one the program reads. When the two agree, an event's stamp tells when the
// button really moved, however late the program got to handle it.
#pragma once

#include <cstdint>

#include "platform/display/mono_time.h"

namespace velantis {

// Whether a server time read between `before` and `after` (program clock, µs)
// lies on the program's clock, within `tolerance_ms`.
bool server_clock_agrees(MonoTime before, std::uint32_t server_ms, MonoTime after, int tolerance_ms = 5);

// The program-clock time of an event stamped `server_ms`, handled at `now`.
// The stamp was cut to its millisecond, so the middle of that millisecond is
// the best estimate; the result is never later than `now`. A stamp that cannot
// be an event of the last hour (a broken stamp) gives `now`.
MonoTime event_time_on_program_clock(std::uint32_t server_ms, MonoTime now);

// Whether a display's event stamps lie on the program's clock, judged from
// the first events as they are handled, where the display offers no way to
// ask for its time (Wayland). An event is handled after it was stamped, by
// little when the loop is idle: a stamp later than its handling (by more than
// a stamp rounded up), or a least lag over the first events longer than a
// busy loop's, means another clock.
class EventStampCheck {
  public:
    enum class Verdict { Checking, OnClock, OffClock };
    // Events judged before the verdict, and the longest least lag.
    static constexpr int kEventsJudged = 3;
    static constexpr MonoTime kLongestLeastLagUs = 20'000;

    // An event stamped `server_ms` handled at `now`; returns the verdict.
    Verdict observe(std::uint32_t server_ms, MonoTime now);
    [[nodiscard]] Verdict verdict() const { return verdict_; }

  private:
    Verdict verdict_ = Verdict::Checking;
    int seen_ = 0;
    MonoTime least_lag_ = 0;
};

}  // namespace velantis
