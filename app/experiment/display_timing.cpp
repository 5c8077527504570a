#include "app/experiment/display_timing.h"

#include <gdk/gdkwayland.h>
#include <gdkmm/screen.h>

#include "platform/display/compositor_frames.h"
#include "platform/display/event_clock.h"
#include "platform/display/mono_time.h"
#include "platform/gtk_util.h"

namespace velantis {

namespace {

// Whoever runs the program may turn the refresh reports off
// (VELANTIS_REFRESH_REPORTS=0): the stimulus is then drawn at once.
bool refresh_reports_turned_off() {
    const char* setting = g_getenv("VELANTIS_REFRESH_REPORTS");
    return setting != nullptr && std::string(setting) == "0";
}

unsigned timeout_ms(MonoTime from_now) { return from_now > 0 ? static_cast<unsigned>(from_now / 1000) : 0; }

}  // namespace

DisplayTiming::~DisplayTiming() {
    motion_watch_.disconnect();
    facts_update_.disconnect();
    wake_.disconnect();
    check_timer_.disconnect();
    present_events_.disconnect();
}

TimingFacts DisplayTiming::timing_facts_on(Gtk::Window& window) {
    window_ = &window;
    source_ = examine_display(window);
    composited_ = window.get_screen() && window.get_screen()->is_composited();
    const bool x11 = source_.kind == DisplayKind::X11 || source_.kind == DisplayKind::XWayland;
    std::string no_arrivals;  // a display without arrivals times by its stamps alone
    if (x11 && (x_arrivals_ = XButtonArrivals::open(window.get_display()->get_name(), no_arrivals)))
        arrivals_ = &x_arrivals_->log();
    if (timespec coarse{}; x11 && clock_getres(CLOCK_MONOTONIC_COARSE, &coarse) == 0) {
        button_stamps_.set_stamp_lag(
            x_server_stamp_lag_us(static_cast<MonoTime>(coarse.tv_sec) * 1'000'000 + coarse.tv_nsec / 1000));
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
    }
    if (x11 && !source_.event_stamps) {
        no_reports_why_ = "the display's refresh reports would not be on this computer's clock";
    } else if ((x11 || source_.kind == DisplayKind::Wayland) && refresh_reports_turned_off()) {
        no_reports_why_ = "refresh reports turned off by VELANTIS_REFRESH_REPORTS=0";
    } else if (x11) {
        open_refresh_reports(window);
    } else if (source_.kind == DisplayKind::Wayland) {
        open_wayland_reports(window);
    }
    return timing_facts();
}

void DisplayTiming::open_wayland_reports(Gtk::Window& window) {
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
                tell_timing_facts();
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
    present_ = connect_refresh_reports(window, no_reports_why_);
    if (!present_) return;
    start_targeting();
}

void DisplayTiming::start_targeting() {
    // As many refreshes are watched at start on an X server of its own as
    // through XWayland, which counts them unevenly while a new window goes on
    // the screen: the rate is right to 0.1 Hz from the start.
    targeting_ = std::make_unique<RefreshTargeting>(*present_, RefreshTargeting::kRefreshesWatched);
    targeting_->on_shown([this](const std::optional<StimulusShown>& shown) {
        if (shown && shown->refresh && shown->refresh->presentation != last_presentation_) {
            last_presentation_ = shown->refresh->presentation;
            tell_timing_facts();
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

void DisplayTiming::tell_timing_facts() const {
    if (facts_handler_) facts_handler_(timing_facts());
}

// The timing's facts, as things stand.
TimingFacts DisplayTiming::timing_facts() const {
    TimingFacts facts;
    facts.display = source_.kind;
    facts.button_times = button_times_on(source_.kind, source_.event_stamps, stamp_check_.verdict());
    if (wayland_arrivals_ && wayland_arrivals_->fine_stamps()) {
        facts.refinement = StampRefinement::FineStamps;
    } else if (arrivals_) {
        facts.refinement = StampRefinement::Arrival;
    }
    if (!targeting_) {
        facts.refresh = wayland_ ? RefreshReports::Connecting : RefreshReports::None;
    } else {
        switch (targeting_->state()) {
            case RefreshTargeting::State::Learning:
                facts.refresh = RefreshReports::Learning;
                break;
            case RefreshTargeting::State::Ready:
                facts.refresh = RefreshReports::Ready;
                facts.rate_hz = targeting_->rate_shown_hz();
                break;
            case RefreshTargeting::State::Failed:
                facts.refresh = RefreshReports::Failed;
                facts.why_failed = targeting_->why_failed();
                break;
        }
    }
    facts.no_reports_why = no_reports_why_;
    facts.last_presentation = last_presentation_;
    facts.composited = composited_;
    const auto gdk_window = window_ ? window_->get_window() : Glib::RefPtr<Gdk::Window>();
    facts.full_screen = gdk_window && (gdk_window->get_state() & Gdk::WINDOW_STATE_FULLSCREEN) != 0;
    if (wayland_) {
        facts.compositor_name = wayland_->compositor_name();
        facts.clock_name = wayland_->clock_name();
    }
    facts.display_choice_reason = choice_.reason(source_.kind == DisplayKind::Wayland);
    return facts;
}

void DisplayTiming::observe_stamp(std::uint32_t stamp) const {
    const EventStampCheck::Verdict before = stamp_check_.verdict();
    if (before != EventStampCheck::Verdict::Checking) return;
    if (stamp_check_.observe(stamp, monotonic_now()) == before || facts_update_.connected()) return;
    // The verdict changes the facts, told once the event is handled.
    facts_update_ = Glib::signal_idle().connect([this] {
        tell_timing_facts();
        return false;
    });
}

void DisplayTiming::on_targeting_changed() {
    if (targeting_->state() == RefreshTargeting::State::Failed) {
        // The descriptor of a broken connection would be ready for ever,
        // ahead of the toolkit's own events.
        present_events_.disconnect();
    }
    // A trial that began while the refresh was learnt goes on the path now
    // in force.
    if (wait_.begins_again_on_change(targeting_->awaiting())) wait_for(wait_.due());
    schedule_check();
    tell_timing_facts();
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
    return stimulus_path() == StimulusPath::DisplayRefresh ? targeting_->rate_shown_hz() : 0;
}

void DisplayTiming::wait_for(MonoTime due) {
    wait_.begin(due, targeting_ ? targeting_->wake_at(due) : due);
    schedule_wake();
}

void DisplayTiming::schedule_wake() {
    wake_.disconnect();
    wake_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &DisplayTiming::on_wake),
                                           wait_.timer_ms(monotonic_now()), Glib::PRIORITY_HIGH);
}

bool DisplayTiming::on_wake() {
    MonoTime now = monotonic_now();
    if (wait_.woken_too_early(now)) {
        schedule_wake();
        return false;
    }
    while ((now = monotonic_now()) < wait_.wake_at()) {
        if (wait_.wake_at() - now > 300) g_usleep(100);
    }
    wake_.disconnect();
    if (deadline_handler_) deadline_handler_(now);
    return false;
}

bool DisplayTiming::present(const Cairo::RefPtr<Cairo::ImageSurface>& frame,
                            const Cairo::RefPtr<Cairo::ImageSurface>& without, int x, int y) {
    if (!targeting_) return false;
    const bool presented = targeting_->present(frame, without, x, y, wait_.due(), monotonic_now());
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
    wait_.end();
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
