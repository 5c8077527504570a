// The trial that waits for its stimulus, as the display timing keeps it:
// when the stimulus is due, when the loop must wake for it, how long the
// loop's timer sleeps before a short precise wait does the rest, and whether
// a change of the refresh targeting (learnt, failed, a new rate) puts the
// waiting trial on the path now in force. Every moment is an argument; no
// display, no clock, no timer.
#pragma once

#include "platform/display/mono_time.h"

namespace velantis {

class StimulusWait {
  public:
    // How long before a wake-up the loop's timer fires, to absorb the
    // lateness of timeouts; the rest is a short precise wait.
    static constexpr MonoTime kWakeAheadUs = 2000;

    // A trial waits for a stimulus due at `due`; the loop wakes for it at
    // `wake_at` (the targeting's choice, or `due` itself).
    void begin(MonoTime due, MonoTime wake_at);
    // No trial waits any more.
    void end() { waiting_ = false; }

    [[nodiscard]] bool waiting() const { return waiting_; }
    [[nodiscard]] MonoTime due() const { return due_; }
    [[nodiscard]] MonoTime wake_at() const { return wake_at_; }

    // The loop's timer, set at `now`: milliseconds until kWakeAheadUs before
    // the wake-up, rounded down, none (0) when that moment has passed.
    [[nodiscard]] unsigned timer_ms(MonoTime now) const;
    // The timer fired at `now`: true when it fired so early that it must be
    // set again rather than spend the rest in a precise wait. A timer rounded
    // down to whole milliseconds fires up to one early, which is on time: set
    // again, it would fire at once, over and over, until the millisecond
    // passed, holding the loop from everything of lower priority.
    [[nodiscard]] bool woken_too_early(MonoTime now) const { return wake_at_ - now > kWakeAheadUs + 1000; }

    // The targeting changed. A trial that began while the refresh was learnt
    // (or before a new rate) goes on the path now in force: true when the
    // wait must begin again for the same due moment. Not when no trial
    // waits, nor when its stimulus is already with the display and only the
    // report of it is awaited.
    [[nodiscard]] bool begins_again_on_change(bool presentation_awaited) const {
        return waiting_ && !presentation_awaited;
    }

  private:
    bool waiting_ = false;
    MonoTime due_ = 0;
    MonoTime wake_at_ = 0;
};

}  // namespace velantis
