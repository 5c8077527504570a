// The bookkeeping of a stimulus presented on a display refresh: which
// presentation is awaited, what its completion means, when to stop waiting,
// and which presentations were given up and may still draw. No display: the
// completions come in as values.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/run/trial.h"
#include "platform/display/refresh_clock.h"
#include "platform/display/refresh_presentation.h"

namespace velantis {

// The report of a presented stimulus: when it reached the screen and, from a
// display that counts its refreshes, the refresh it was meant for and the one
// that showed it.
struct StimulusShown {
    MonoTime onset = 0;
    std::optional<RefreshRecord> refresh;

    bool operator==(const StimulusShown&) const = default;
};

// What a press or release of the button that times the trial does to a
// stimulus presentation on its way to the screen.
enum class TimingEventEffect {
    None,            // nothing is awaited: the event is handled as it is
    Withdrawn,       // the disc was taken back in time: the display will not show it
    AwaitingReport,  // too late to take back: the event waits for the display's report
};

class PresentationTracker {
  public:
    enum class Outcome {
        Shown,       // the awaited presentation reached the screen
        NeverShown,  // the awaited presentation was dropped by the display
        Stray,       // a presentation no longer awaited reached the window after all
        Other,       // nothing the tracker waits for
    };
    struct Completed {
        Outcome outcome = Outcome::Other;
        std::optional<StimulusShown> shown;  // with Shown
    };

    // A presentation `serial` meant for `target` was asked for at `asked_at`;
    // returns the moment to give up on it: several refreshes, and at least
    // 250 ms, past the target (a busy machine may report late), or
    // past the asking when that came after the target (the display then
    // shows it on a later refresh). A report that comes later still is a
    // stray's: the trial was abandoned meanwhile.
    MonoTime asked(std::uint32_t serial, const RefreshTarget& target, double interval_us, MonoTime asked_at);
    [[nodiscard]] bool awaiting() const { return awaited_.has_value(); }
    [[nodiscard]] MonoTime give_up_at() const { return awaited_ ? awaited_->give_up_at : 0; }

    // What a completion of a picture means; whether the awaited one missed
    // its refresh is judged by the interval it was asked with (the fit may
    // have been lost since).
    Completed completed(const PresentCompletion& completion);
    // Gives the awaited presentation up (none came in time, or the trial
    // ended); a completion that still comes is a stray one.
    void give_up();

  private:
    struct Awaited {
        std::uint32_t serial = 0;
        RefreshTarget target;
        double interval_us = 0;
        MonoTime give_up_at = 0;
    };
    std::optional<Awaited> awaited_;
    std::vector<std::uint32_t> given_up_;
};

}  // namespace velantis
