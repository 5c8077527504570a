#include "app/experiment/display_timing.h"

#include <gdk/gdkwayland.h>
#include <gdkmm/screen.h>

#include <algorithm>
#include <string_view>

#include "platform/display/compositor_frames.h"
#include "platform/display/display_choice.h"
#include "platform/display/event_clock.h"
#include "platform/display/mono_time.h"
#include "platform/gtk_util.h"
#include "platform/text/number_format.h"

namespace velantis {

namespace {

// How long before a wake-up the loop is woken, to absorb the lateness of
// timeouts; the rest is a short precise wait.
constexpr MonoTime kWakeAheadUs = 2000;
// XWayland counts refreshes unevenly while a new window goes on the screen
// (by the compositor's frame callbacks and by a timer of its own in turns, a
// count now and then twice or skipped): measured under weston, eight of them
// gave anything from 52 to 90 Hz on a 60 Hz output, thirty gave 60.0 to
// 60.2 Hz. An X server of its own is watched as long, for a rate right to
// 0.1 Hz from the start.
constexpr int kRefreshesWatched = 30;

unsigned timeout_ms(MonoTime from_now) { return from_now > 0 ? static_cast<unsigned>(from_now / 1000) : 0; }

}  // namespace

DisplayTiming::~DisplayTiming() {
    motion_watch_.disconnect();
    line_update_.disconnect();
    wake_.disconnect();
    check_timer_.disconnect();
    present_events_.disconnect();
}

std::string DisplayTiming::check_source(Gtk::Window& window) {
    window_ = &window;
    source_ = examine_display(window);
    composited_ = window.get_screen() && window.get_screen()->is_composited();
    std::string no_arrivals;  // a display without arrivals times by its stamps alone
    if (source_.kind == DisplayKind::X11 || source_.kind == DisplayKind::XWayland) {
        if ((x_arrivals_ = XButtonArrivals::open(window.get_display()->get_name(), no_arrivals)))
            arrivals_ = &x_arrivals_->log();
        open_refresh_reports(window);
    }
    if (source_.kind == DisplayKind::Wayland) {
        // The pointer's moves over the window are the first events to judge
        // the stamps by.
        window.add_events(Gdk::POINTER_MOTION_MASK);
        motion_watch_ = window.signal_motion_notify_event().connect(
            [this](GdkEventMotion* event) {
                observe_stamp(event->time);
                if (stamp_check_.verdict() != EventStampCheck::Verdict::Checking) motion_watch_.disconnect();
                return false;
            },
            false);
        GdkDisplay* display = window.get_display()->gobj();
        wayland_arrivals_ = WaylandButtonArrivals::open(
            gdk_wayland_display_get_wl_display(display),
            gdk_wayland_seat_get_wl_seat(gdk_display_get_default_seat(display)), no_arrivals);
        if (wayland_arrivals_) arrivals_ = &wayland_arrivals_->log();
        open_wayland_reports(window);
    }
    return timing_line();
}

void DisplayTiming::open_wayland_reports(Gtk::Window& window) {
    if (const char* setting = g_getenv("VELANTIS_REFRESH_REPORTS"); setting && std::string(setting) == "0") {
        no_reports_why_ = "refresh reports turned off by VELANTIS_REFRESH_REPORTS=0";
        return;
    }
    auto wayland = WaylandPresentRefresh::connect(window, no_reports_why_);
    if (!wayland) return;
    wayland_ = wayland.get();
    present_ = std::move(wayland);
    // The refresh is learnt once the connection is set up (on its own
    // thread), so that the wait for the first report is not spent on that.
    present_events_ = Glib::signal_io().connect(
        [this](Glib::IOCondition) {
            if (wayland_->broken()) {
                // The compositor cannot give what the timing needs; the
                // reason goes on the About page.
                no_reports_why_ = wayland_->problem();
                wayland_ = nullptr;
                present_.reset();
                if (line_handler_) line_handler_(timing_line());
                return false;
            }
            // Also has the toolkit commit its surface, which puts the
            // picture's surface on the screen.
            wayland_->take_completions();
            if (!wayland_->ready()) return true;
            start_targeting();
            return false;
        },
        present_->fd(), Glib::IO_IN | Glib::IO_HUP | Glib::IO_ERR, Glib::PRIORITY_HIGH);
}

void DisplayTiming::open_refresh_reports(Gtk::Window& window) {
    if (!source_.event_stamps) {
        no_reports_why_ = "the display's refresh reports would not be on this computer's clock";
        return;
    }
    if (const char* setting = g_getenv("VELANTIS_REFRESH_REPORTS"); setting && std::string(setting) == "0") {
        no_reports_why_ = "refresh reports turned off by VELANTIS_REFRESH_REPORTS=0";
        return;
    }
    present_ = connect_refresh_reports(window, no_reports_why_);
    if (!present_) return;
    start_targeting();
}

void DisplayTiming::start_targeting() {
    targeting_ = std::make_unique<RefreshTargeting>(*present_, kRefreshesWatched);
    targeting_->on_shown([this](const std::optional<StimulusShown>& shown) {
        if (shown && shown->refresh.presentation != last_presentation_) {
            last_presentation_ = shown->refresh.presentation;
            if (line_handler_) line_handler_(timing_line());
        }
        if (shown_handler_) shown_handler_(shown);
    });
    targeting_->on_stray([this] {
        if (stray_handler_) stray_handler_();
    });
    targeting_->on_withdrawn_shown([this] {
        if (withdrawn_shown_handler_) withdrawn_shown_handler_();
    });
    targeting_->on_changed([this] { on_targeting_changed(); });
    present_events_ =
        Glib::signal_io().connect(sigc::mem_fun(*this, &DisplayTiming::on_present_events), present_->fd(),
                                  Glib::IO_IN | Glib::IO_HUP | Glib::IO_ERR, Glib::PRIORITY_HIGH);
    // The rate is learnt from the reports as they come, while the window
    // draws its first frames.
    targeting_->start(monotonic_now());
    schedule_check();
}

std::string DisplayTiming::timing_line() const {
    const std::string without_x11 =
        "Timing: button times taken when each event is handled and the stimulus drawn at once and timed "
        "from that drawing: ";
    switch (source_.kind) {
        case DisplayKind::Wayland:
            return wayland_line();
        case DisplayKind::Other:
            return without_x11 +
                   "the program runs on a display that is neither X11 nor Wayland, with no event stamps or "
                   "refresh reports it can time by.";
        case DisplayKind::X11:
        case DisplayKind::XWayland:
            break;
    }
    const bool xwayland = source_.kind == DisplayKind::XWayland;
    std::string line;
    if (!source_.event_stamps) {
        line =
            "Timing: button times taken when each event is handled (the display's clock is not this "
            "computer's); ";
    } else if (xwayland) {
        line =
            "Timing: button times from the X server's event stamps, which XWayland puts on each event as the "
            "Wayland compositor passes it on; ";
    } else {
        line = "Timing: button times from the X server's event stamps; ";
    }
    line += refresh_part();
    if (xwayland) {
        line +=
            " A Wayland compositor sits between the X server (XWayland) and the screen and adds its own "
            "frame.";
        if (!display_choice_reason().empty())
            line += " X11 through XWayland, " + display_choice_reason() + ".";
    }
    return line;
}

// The timing line of a native Wayland client.
std::string DisplayTiming::wayland_line() const {
    std::string line = "Timing: ";
    switch (stamp_check_.verdict()) {
        case EventStampCheck::Verdict::Checking:
            line +=
                "button times taken when each event is handled until the first events show whether the "
                "Wayland "
                "compositor's event stamps are on this computer's clock (checking…); ";
            break;
        case EventStampCheck::Verdict::OnClock:
            line += "button times from the Wayland compositor's event stamps; ";
            break;
        case EventStampCheck::Verdict::OffClock:
            line +=
                "button times taken when each event is handled (the Wayland compositor's event stamps are "
                "not "
                "on this computer's clock); ";
            break;
    }
    if (!targeting_ && wayland_) {
        line +=
            "display refresh: learning…; until it is known, the stimulus is drawn at once and timed from "
            "that "
            "drawing.";
    } else if (!targeting_) {
        line += "the stimulus is drawn at once and timed from that drawing (" + no_reports_why_ +
                "), and the Wayland compositor adds its own frame.";
    } else {
        line += wayland_refresh_part();
    }
    line += " A native Wayland client";
    if (!display_choice_reason().empty()) line += ", " + display_choice_reason();
    return line + ".";
}

// How the stimulus is timed by the compositor's presentation reports, and
// what the last report's flags mean for the figures.
std::string DisplayTiming::wayland_refresh_part() const {
    switch (targeting_->state()) {
        case RefreshTargeting::State::Learning:
            return "display refresh: learning…; until it is known, the stimulus is drawn at once and timed "
                   "from "
                   "that drawing.";
        case RefreshTargeting::State::Failed:
            return "the stimulus is drawn at once and timed from that drawing (" + targeting_->why_failed() +
                   ").";
        case RefreshTargeting::State::Ready:
            break;
    }
    const std::string who = wayland_->compositor_name().empty()
                                ? "the compositor"
                                : "the compositor (" + wayland_->compositor_name() + ")";
    std::string part = "display refresh " + format_fixed(targeting_->refresh().rate_hz(), 1) +
                       " Hz, stimulus timed by " + who + "'s report of the frame that showed it, on " +
                       wayland_->clock_name() + ".";
    if (last_presentation_.empty()) {
        return part +
               " Each trial's presentation column gives the report's flags: a time without hw_clock is the "
               "compositor's estimate, not the display hardware's.";
    }
    // Whether the report carried `flag`, one of the names joined by "+".
    const auto has = [this](std::string_view flag) {
        const std::string_view flags = last_presentation_;
        for (std::size_t start = 0; start <= flags.size();) {
            const std::size_t end = std::min(flags.find('+', start), flags.size());
            if (flags.substr(start, end - start) == flag) return true;
            start = end + 1;
        }
        return false;
    };
    part += " The last stimulus's report (" + last_presentation_ + ")";
    part += has("hw_clock") ? " has its time from the display hardware's clock"
                            : " has the compositor's estimate of its time, not the display hardware's clock";
    part += has("vsync") ? ", tied to vertical sync" : ", not tied to vertical sync";
    if (has("zero_copy")) return part + ", and went to the screen without a copy (zero_copy).";
    part += ", and was copied by the compositor on its way to the screen";
    const auto gdk_window = window_ ? window_->get_window() : Glib::RefPtr<Gdk::Window>();
    const bool full_screen = gdk_window && (gdk_window->get_state() & Gdk::WINDOW_STATE_FULLSCREEN) != 0;
    return part + (full_screen ? ", even in full screen (no zero_copy)."
                               : "; full screen (F11; Escape leaves it) can give the window the direct path "
                                 "(zero_copy).");
}

void DisplayTiming::observe_stamp(std::uint32_t stamp) const {
    const EventStampCheck::Verdict before = stamp_check_.verdict();
    if (before != EventStampCheck::Verdict::Checking) return;
    if (stamp_check_.observe(stamp, monotonic_now()) == before || line_update_.connected()) return;
    // The verdict changes the timing line, told once the event is handled.
    line_update_ = Glib::signal_idle().connect([this] {
        if (line_handler_) line_handler_(timing_line());
        return false;
    });
}

// The part of the timing line that says how the stimulus is timed.
std::string DisplayTiming::refresh_part() const {
    const std::string drawn = "the stimulus is drawn at once and timed from that drawing (";
    if (!targeting_) return drawn + no_reports_why_ + ").";
    switch (targeting_->state()) {
        case RefreshTargeting::State::Learning:
            return "display refresh: learning…; until it is known, the stimulus is drawn at once and timed "
                   "from that drawing.";
        case RefreshTargeting::State::Failed:
            return drawn + targeting_->why_failed() + ").";
        case RefreshTargeting::State::Ready:
            break;
    }
    const std::string rate = format_fixed(targeting_->refresh().rate_hz(), 1);
    if (source_.kind == DisplayKind::XWayland) {
        // The compositing manager is the Wayland compositor: the line ends
        // with it.
        return "refresh " + rate +
               " Hz as XWayland counts it, stimulus timed by XWayland's report of when it handed the "
               "stimulus on to the compositor.";
    }
    std::string part = "display refresh " + rate + " Hz, stimulus timed by the display's refresh report.";
    // Whether a compositing manager stands between the window and the
    // screen: as the last stimulus found it, or until one was shown, whether
    // one runs.
    const bool through_compositor = last_presentation_.empty()
                                        ? composited_
                                        : last_presentation_.find("+composited") != std::string::npos;
    if (through_compositor) {
        part += std::string(last_presentation_.empty()
                                ? " A compositing manager is running"
                                : " The last stimulus went through a compositing manager") +
                ": the report says when it was handed the frame, not when the screen showed it. Full screen "
                "(F11; Escape leaves it) lets most compositors hand the screen to the window.";
    } else if (composited_) {
        part +=
            " A compositing manager is running, but the last stimulus went to the screen without it (the "
            "window had the screen to itself).";
    }
    return part;
}

void DisplayTiming::on_targeting_changed() {
    if (targeting_->state() == RefreshTargeting::State::Failed) {
        // The descriptor of a broken connection would be ready for ever,
        // ahead of the toolkit's own events.
        present_events_.disconnect();
    }
    // A trial that began while the refresh was learnt goes on the path now
    // in force.
    if (waiting_ && !targeting_->awaiting()) wait_for(due_);
    schedule_check();
    if (line_handler_) line_handler_(timing_line());
}

MonoTime DisplayTiming::time_of(const GdkEventButton& event) const {
    if (source_.kind == DisplayKind::Wayland) observe_stamp(event.time);
    ButtonWitness witness;
    witness.stamp_ms = event.time;
    witness.stamp_on_clock = source_.kind == DisplayKind::Wayland
                                 ? stamp_check_.verdict() == EventStampCheck::Verdict::OnClock
                                 : source_.event_stamps;
    // The reader has read the event by now, or is about to.
    constexpr std::chrono::microseconds kArrivalWait{2000};
    if (const auto arrival = arrivals_ ? arrivals_->take(event.time, event.button,
                                                         event.type != GDK_BUTTON_RELEASE, kArrivalWait)
                                       : std::nullopt) {
        witness.arrival = arrival->arrival;
        witness.fine_stamp_ns = arrival->fine_stamp_ns;
    }
    witness.handled = monotonic_now();
    return button_stamps_.estimate(witness).time;
}

StimulusPath DisplayTiming::stimulus_path() const {
    return targeting_ && targeting_->state() == RefreshTargeting::State::Ready ? StimulusPath::DisplayRefresh
                                                                               : StimulusPath::DrawAtDeadline;
}

double DisplayTiming::refresh_rate_hz() const {
    return stimulus_path() == StimulusPath::DisplayRefresh ? targeting_->refresh().rate_hz() : 0;
}

void DisplayTiming::wait_for(MonoTime due) {
    waiting_ = true;
    due_ = due;
    wake_at_ = targeting_ ? targeting_->wake_at(due) : due;
    schedule_wake();
}

void DisplayTiming::schedule_wake() {
    wake_.disconnect();
    wake_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &DisplayTiming::on_wake),
                                           timeout_ms(wake_at_ - kWakeAheadUs - monotonic_now()),
                                           Glib::PRIORITY_HIGH);
}

bool DisplayTiming::on_wake() {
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

bool DisplayTiming::present(const Cairo::RefPtr<Cairo::ImageSurface>& frame,
                            const Cairo::RefPtr<Cairo::ImageSurface>& without, int x, int y) {
    if (!targeting_) return false;
    const bool presented = targeting_->present(frame, without, x, y, due_, monotonic_now());
    schedule_check();
    return presented;
}

TimingEventEffect DisplayTiming::before_timing_event() {
    if (!targeting_) return TimingEventEffect::None;
    const TimingEventEffect effect = targeting_->timing_event(monotonic_now());
    schedule_check();
    return effect;
}

void DisplayTiming::cancel() {
    waiting_ = false;
    wake_.disconnect();
    if (targeting_) targeting_->cancel(monotonic_now());
    schedule_check();
}

// One timer for whatever the targeting must check next: learning's end, a
// presentation's give-up.
void DisplayTiming::schedule_check() {
    check_timer_.disconnect();
    if (!targeting_) return;
    const std::optional<MonoTime> next = targeting_->next_check();
    if (!next) return;
    check_timer_ = Glib::signal_timeout().connect(
        [this] {
            check_timer_.disconnect();
            targeting_->check(monotonic_now());
            schedule_check();
            return false;
        },
        timeout_ms(*next - monotonic_now()) + 1);
}

bool DisplayTiming::on_present_events(Glib::IOCondition) {
    if (present_->broken()) {
        // The connection is gone: the stimulus is drawn at once from now on,
        // and a presentation awaited never comes.
        targeting_->connection_lost(wayland_ ? wayland_->problem() : std::string());
        return false;
    }
    targeting_->take_reports(monotonic_now());
    schedule_check();
    return true;
}

}  // namespace velantis
