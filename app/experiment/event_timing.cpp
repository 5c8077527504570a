#include "app/experiment/event_timing.h"

#include "platform/event_clock.h"
#include "platform/gtk_util.h"

namespace velantis {

namespace {

// How long before a stimulus deadline the loop is woken, to absorb the
// lateness of timeouts.
constexpr MonoTime kWakeAheadUs = 2000;

}  // namespace

std::string EventTiming::check_source(Gtk::Window& window) {
    const MonoTime before = monotonic_now();
    const std::optional<std::uint32_t> server = x_server_time(window);
    const MonoTime after = monotonic_now();
    event_stamps_ = server && server_clock_agrees(before, *server, after);
    return event_stamps_ ? "Timing: button times from the X server's event stamps; "
                           "the stimulus is timed from the frame that shows it."
                         : "Timing: button times taken when each event is handled (the display's clock "
                           "is not this computer's); the stimulus is timed from the frame that shows it.";
}

MonoTime EventTiming::time_of(const GdkEventButton& event) const {
    const MonoTime now = monotonic_now();
    return event_stamps_ ? event_time_on_program_clock(event.time, now) : now;
}

void EventTiming::wait_for(MonoTime due) {
    wake_.disconnect();
    due_ = due;
    const MonoTime early = due - kWakeAheadUs - monotonic_now();
    const unsigned wait_ms = early > 0 ? static_cast<unsigned>(early / 1000) : 0;
    wake_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &EventTiming::on_wake), wait_ms,
                                           Glib::PRIORITY_HIGH);
}

bool EventTiming::on_wake() {
    MonoTime now = monotonic_now();
    if (due_ - now > kWakeAheadUs) {  // woken too early: sleep again
        wait_for(due_);
        return false;
    }
    while ((now = monotonic_now()) < due_) {
        if (due_ - now > 300) g_usleep(100);
    }
    wake_.disconnect();
    if (handler_) handler_(now);
    return false;
}

}  // namespace velantis
