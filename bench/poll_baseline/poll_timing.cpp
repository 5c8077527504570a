#include "bench/poll_baseline/poll_timing.h"

#include "platform/display/mono_time.h"
#include "platform/gtk_util.h"

namespace velantis {

namespace {

constexpr unsigned kPollIntervalMs = 20;

}  // namespace

PollTiming::PollTiming() {
    tick_ = Glib::signal_timeout().connect(
        [this] {
            const MonoTime now = monotonic_now();
            if (due_ && now >= *due_ && deadline_handler_) {
                tick_at_ = now;
                deadline_handler_(now);
            }
            return true;
        },
        kPollIntervalMs, Glib::PRIORITY_HIGH);
}

MonoTime PollTiming::time_of(const GdkEventButton&) const { return monotonic_now(); }

// The pictures are not put anywhere: the page shows the disc's widget on the
// report, and the toolkit draws it with its next frame.
bool PollTiming::present(const Cairo::RefPtr<Cairo::ImageSurface>&, const Cairo::RefPtr<Cairo::ImageSurface>&,
                         int, int) {
    if (!shown_handler_) return false;
    shown_handler_(StimulusShown{tick_at_, std::nullopt});
    return true;
}

}  // namespace velantis
