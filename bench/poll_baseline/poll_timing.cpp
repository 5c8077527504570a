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
            if (handler_) handler_(monotonic_now());
            return true;
        },
        kPollIntervalMs, Glib::PRIORITY_HIGH);
}

MonoTime PollTiming::time_of(const GdkEventButton&) const { return monotonic_now(); }

}  // namespace velantis
