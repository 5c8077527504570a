#include "app/experiment/event_timing.h"

#include <gdkmm/screen.h>

#include <algorithm>
#include <cstdio>

#include "platform/event_clock.h"
#include "platform/gtk_util.h"

// The toolkit's backends last: the X11 headers define macros such as Status.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace velantis {

namespace {

// How long before a wake-up the loop is woken, to absorb the lateness of
// timeouts; the rest is a short precise wait.
constexpr MonoTime kWakeAheadUs = 2000;
// The places on the server of the stimulus's picture and of the same square
// without it.
constexpr int kStimulusPlace = 0;
constexpr int kWithoutStimulusPlace = 1;
// How much earlier than a refresh needs it the stimulus is handed to the
// display: room for a loop woken late and a busy server.
constexpr MonoTime kPresentMarginUs = 12'000;
// How far before the expected refresh an event must come for the stimulus to
// be taken back: the display's refreshes wander a little around the line.
constexpr MonoTime kWithdrawMarginUs = 2000;
// How many refreshes are watched at start-up to learn the rate. XWayland
// counts refreshes unevenly while a new window goes on the screen (by the
// compositor's frame callbacks and by a timer of its own in turns, a count
// now and then twice or skipped): measured under weston, eight of them gave
// anything from 52 to 90 Hz on a 60 Hz output, thirty gave 60.0 to 60.2 Hz.
constexpr int kRefreshesWatched = 8;
constexpr int kRefreshesWatchedOnXWayland = 30;
// The longest wait for one refresh report at start-up (a 10 Hz display).
constexpr MonoTime kRefreshReportWaitUs = 150'000;

std::string rate_text(double hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", hz);
    return text;
}

// Whether the X server is XWayland, the X server of a Wayland session.
// Newer ones say so with an extension of their own; every one names its
// outputs XWAYLAND0, XWAYLAND1, ..., and GTK calls its monitors by them.
bool on_xwayland(const Glib::RefPtr<Gdk::Display>& display) {
    if (x_server_has_extension(display, "XWAYLAND")) return true;
    for (int i = 0; i < display->get_n_monitors(); ++i) {
        const auto monitor = display->get_monitor(i);
        if (monitor && monitor->get_model().raw().rfind("XWAYLAND", 0) == 0) return true;
    }
    return false;
}

}  // namespace

EventTiming::~EventTiming() {
    wake_.disconnect();
    give_up_timer_.disconnect();
    present_events_.disconnect();
}

std::string EventTiming::check_source(Gtk::Window& window) {
    const auto display = window.get_display();
    const std::string without_x11 =
        "Timing: button times taken when each event is handled and the stimulus drawn at once and timed "
        "from that drawing: ";
    if (display && GDK_IS_WAYLAND_DISPLAY(display->gobj())) {
        return without_x11 +
               "the program runs on Wayland without X11 (XWayland), so there are no X server event stamps "
               "or refresh reports to time by, and the Wayland compositor adds its own frame.";
    }
    if (!display || !GDK_IS_X11_DISPLAY(display->gobj())) {
        return without_x11 +
               "the program runs on a display that is neither X11 nor Wayland, with no event stamps or "
               "refresh reports it can time by.";
    }
    xwayland_ = on_xwayland(display);
    const MonoTime before = monotonic_now();
    const std::optional<std::uint32_t> server = x_server_time(window);
    const MonoTime after = monotonic_now();
    event_stamps_ = server && server_clock_agrees(before, *server, after);
    std::string line;
    if (!event_stamps_) {
        line =
            "Timing: button times taken when each event is handled (the display's clock is not this "
            "computer's); ";
    } else if (xwayland_) {
        line =
            "Timing: button times from the X server's event stamps, which XWayland puts on each event as the "
            "Wayland compositor passes it on; ";
    } else {
        line = "Timing: button times from the X server's event stamps; ";
    }
    line += open_refresh_reports(window);
    if (xwayland_) {
        line +=
            " A Wayland compositor sits between the X server (XWayland) and the screen and adds its own "
            "frame.";
    }
    return line;
}

// Connects to the display's refresh reports and learns the rate; returns the
// part of the timing line that says how the stimulus is timed.
std::string EventTiming::open_refresh_reports(Gtk::Window& window) {
    const std::string drawn = "the stimulus is drawn at once and timed from that drawing (";
    if (!event_stamps_)
        return drawn + "the display's refresh reports would not be on this computer's clock).";
    if (const char* setting = g_getenv("VELANTIS_REFRESH_REPORTS"); setting && std::string(setting) == "0") {
        return drawn + "refresh reports turned off by VELANTIS_REFRESH_REPORTS=0).";
    }
    std::string why_not;
    const auto gdk_window = window.get_window();
    present_ =
        XPresent::connect(gdk_display_get_name(window.get_display()->gobj()),
                          static_cast<std::uint32_t>(gdk_x11_window_get_xid(gdk_window->gobj())), why_not);
    if (present_ && !learn_refresh(xwayland_ ? kRefreshesWatchedOnXWayland : kRefreshesWatched)) {
        present_.reset();
        why_not = "the display did not report its refreshes on this computer's clock";
    }
    if (!present_) return drawn + why_not + ").";
    present_events_ =
        Glib::signal_io().connect(sigc::mem_fun(*this, &EventTiming::on_present_events), present_->fd(),
                                  Glib::IO_IN | Glib::IO_HUP | Glib::IO_ERR, Glib::PRIORITY_HIGH);
    if (xwayland_) {
        // The compositing manager is the Wayland compositor: the line ends
        // with it.
        return "refresh " + rate_text(refresh_.rate_hz()) +
               " Hz as XWayland counts it, stimulus timed by XWayland's report of when it handed the "
               "stimulus on to the compositor.";
    }
    std::string line = "display refresh " + rate_text(refresh_.rate_hz()) +
                       " Hz, stimulus timed by the display's refresh report.";
    if (window.get_screen()->is_composited()) {
        line +=
            " A compositing manager is running: the report says when it was handed the frame, not when the "
            "screen showed it. Full screen (F11; Escape leaves it) lets most compositors hand the screen "
            "to the window.";
    }
    return line;
}

// Watches `watched` refreshes. Every report must lie on this computer's
// clock: not after it was read, nor long before it was asked for.
bool EventTiming::learn_refresh(int watched) {
    const MonoTime asked = monotonic_now();
    present_->notify_next();
    if (!present_->flush()) return false;
    std::optional<std::uint64_t> current;
    int reports = 0;
    while (!current && present_->wait_for_event(monotonic_now() + kRefreshReportWaitUs)) {
        for (const PresentCompletion& c : present_->take_completions()) {
            if (c.refresh.ust > monotonic_now() || c.refresh.ust < asked - 1'000'000) return false;
            refresh_.add(c.refresh);
            current = c.refresh.msc;
            ++reports;
        }
    }
    if (!current) return false;
    for (int i = 1; i < watched; ++i) present_->notify_at(*current + static_cast<std::uint64_t>(i));
    if (!present_->flush()) return false;
    const MonoTime until = monotonic_now() + watched * kRefreshReportWaitUs;
    while (reports < watched && present_->wait_for_event(until)) {
        for (const PresentCompletion& c : present_->take_completions()) {
            const MonoTime read = monotonic_now();
            if (c.refresh.ust > read || c.refresh.ust < asked - 1'000'000) return false;
            refresh_.add(c.refresh);
            ++reports;
        }
    }
    return refresh_.known();
}

MonoTime EventTiming::time_of(const GdkEventButton& event) const {
    const MonoTime now = monotonic_now();
    return event_stamps_ ? event_time_on_program_clock(event.time, now) : now;
}

void EventTiming::wait_for(MonoTime due) {
    due_ = due;
    wake_at_ = due;
    if (present_ && refresh_.known()) {
        // A fresh report of the refresh to come keeps the targeting close to
        // the display's own count. The stimulus is presented three quarters
        // of a refresh before its target, as a display may count a refresh as
        // current from half-way before it and then shows what comes later on
        // the one after, and a margin earlier still, for a loop woken late
        // and the picture's way to the server on a busy machine. A release
        // in that time takes the stimulus back.
        present_->notify_next();
        present_->flush();
        const RefreshTarget target = *refresh_.first_at_or_after(due);
        wake_at_ =
            target.expected_at - static_cast<MonoTime>(refresh_.interval_us() * 3 / 4) - kPresentMarginUs;
    }
    schedule_wake();
}

void EventTiming::schedule_wake() {
    wake_.disconnect();
    const MonoTime early = wake_at_ - kWakeAheadUs - monotonic_now();
    const unsigned wait_ms = early > 0 ? static_cast<unsigned>(early / 1000) : 0;
    wake_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &EventTiming::on_wake), wait_ms,
                                           Glib::PRIORITY_HIGH);
}

bool EventTiming::on_wake() {
    MonoTime now = monotonic_now();
    if (wake_at_ - now > kWakeAheadUs) {  // woken too early: sleep again
        schedule_wake();
        return false;
    }
    while ((now = monotonic_now()) < wake_at_) {
        if (wake_at_ - now > 300) g_usleep(100);
    }
    wake_.disconnect();
    if (deadline_handler_) deadline_handler_(now);
    return false;
}

bool EventTiming::present(const Cairo::RefPtr<Cairo::ImageSurface>& frame,
                          const Cairo::RefPtr<Cairo::ImageSurface>& without, int x, int y) {
    if (!present_) return false;
    // The reports that came in while the trial waited place the target best.
    take_completions();
    if (!refresh_.known()) return false;
    const RefreshTarget target = *refresh_.first_at_or_after(due_);
    present_->load(kStimulusPlace, frame);
    present_->load(kWithoutStimulusPlace, without);
    const std::uint32_t serial = present_->present_at(kStimulusPlace, x, y, target.msc);
    present_->flush();
    presented_for_ = target;
    presented_x_ = x;
    presented_y_ = y;
    const MonoTime give_up_at = presentations_.asked(serial, target, refresh_.interval_us(), monotonic_now());
    give_up_timer_.disconnect();
    const MonoTime wait = std::max<MonoTime>(give_up_at - monotonic_now(), 0);
    give_up_timer_ = Glib::signal_timeout().connect(
        [this] {
            take_completions();
            if (presentations_.awaiting()) give_up();
            return false;
        },
        static_cast<unsigned>(wait / 1000 + 1));
    return true;
}

void EventTiming::settle(MonoTime event_time) {
    if (!presentations_.awaiting()) return;
    // An event well before the refresh (the participant let go early) takes
    // the stimulus back: the same place without it goes up on that refresh
    // instead, and the display skips the stimulus.
    if (event_time < presented_for_.expected_at - kWithdrawMarginUs) {
        present_->present_at(kWithoutStimulusPlace, presented_x_, presented_y_, presented_for_.msc);
        present_->flush();
        presentations_.give_up();
        give_up_timer_.disconnect();
        return;
    }
    while (presentations_.awaiting() && present_->wait_for_event(presentations_.give_up_at()))
        take_completions();
    take_completions();
    if (presentations_.awaiting()) give_up();
}

void EventTiming::cancel() {
    wake_.disconnect();
    give_up_timer_.disconnect();
    presentations_.give_up();
}

// The display never reported the presentation: the trial is not timed from
// a guess.
void EventTiming::give_up() {
    presentations_.give_up();
    give_up_timer_.disconnect();
    report_shown(std::nullopt);
}

void EventTiming::report_shown(const std::optional<StimulusShown>& shown) {
    if (shown_handler_) shown_handler_(shown);
}

bool EventTiming::on_present_events(Glib::IOCondition) {
    take_completions();
    if (!present_->broken()) return true;
    // The connection is gone (and its descriptor would be ready for ever,
    // ahead of the toolkit's own events): the stimulus is drawn at once from
    // now on, and a presentation awaited never comes.
    if (presentations_.awaiting()) give_up();
    present_.reset();
    return false;
}

void EventTiming::take_completions() {
    if (!present_) return;
    for (const PresentCompletion& completion : present_->take_completions()) handle(completion);
}

void EventTiming::handle(const PresentCompletion& completion) {
    if (!completion.of_picture) {
        refresh_.add(completion.refresh);
        return;
    }
    const PresentationTracker::Completed done = presentations_.completed(completion, refresh_.interval_us());
    switch (done.outcome) {
        case PresentationTracker::Outcome::Shown:
            give_up_timer_.disconnect();
            // A picture shown on its refresh marks that refresh too.
            if (!done.shown->refresh.missed) refresh_.add(completion.refresh);
            report_shown(done.shown);
            return;
        case PresentationTracker::Outcome::NeverShown:
            give_up_timer_.disconnect();
            report_shown(std::nullopt);
            return;
        case PresentationTracker::Outcome::Stray:
            // What it drew is not what the toolkit believes is there.
            if (stray_handler_) stray_handler_();
            return;
        case PresentationTracker::Outcome::Other:
            return;
    }
}

}  // namespace velantis
