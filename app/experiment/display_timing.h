// The program's timing on the display it runs on. Button times are the
// display's stamps of the events when it counts on this computer's monotonic
// clock (on X11 checked once the window is on screen, on Wayland from the
// first events handled), otherwise the moment each event is handled. The
// stimulus goes up on a display refresh and is timed by the display's report
// of that refresh: X Present on X11, the compositor's presentation reports on
// Wayland (the decisions are RefreshTargeting's); until the refresh is learnt,
// and without refresh reports, it is drawn at once at its deadline and timed
// from that drawing. A waiting stimulus is met by a one-shot timer that wakes
// the loop shortly before it is needed and a short precise wait for the rest;
// no timer runs while no trial waits. Through XWayland the stamps and refresh
// reports are XWayland's own, behind the compositor.
#pragma once

#include <glibmm/main.h>

#include <memory>

#include "app/experiment/refresh_targeting.h"
#include "app/experiment/stimulus_wait.h"
#include "app/experiment/trial_timing.h"
#include "platform/display/display_choice.h"
#include "platform/display/display_source.h"
#include "platform/display/event_clock.h"
#include "platform/display/input_stamps.h"
#include "platform/display/wayland_button_arrivals.h"
#include "platform/display/wayland_present_refresh.h"
#include "platform/display/x_button_arrivals.h"

namespace velantis {

namespace testing {
class DisplayTimingTestView;
}

class DisplayTiming final : public TrialTiming {
  public:
    // Outside a Wayland session, where no backend was chosen.
    DisplayTiming() = default;
    // `choice` says why the display in force was chosen, for the facts.
    explicit DisplayTiming(DisplayChoice choice) : choice_(std::move(choice)) {}
    ~DisplayTiming() override;
    DisplayTiming(const DisplayTiming&) = delete;
    DisplayTiming& operator=(const DisplayTiming&) = delete;

    TimingFacts timing_facts_on(Gtk::Window& window) override;
    [[nodiscard]] MonoTime time_of(const GdkEventButton& event) const override;
    [[nodiscard]] std::optional<ButtonTimeFacts> button_time_facts() const override {
        return button_stamps_.facts();
    }
    void start_button_time_facts() override { button_stamps_.start_facts(); }
    [[nodiscard]] StimulusPath stimulus_path() const override;
    void on_deadline(DeadlineHandler handler) override { deadline_handler_ = std::move(handler); }
    void on_shown(ShownHandler handler) override { shown_handler_ = std::move(handler); }
    void on_stray_picture(std::function<void()> handler) override { stray_handler_ = std::move(handler); }
    void on_withdrawn_shown(std::function<void()> handler) override {
        withdrawn_shown_handler_ = std::move(handler);
    }
    void on_timing_facts_changed(std::function<void(const TimingFacts&)> handler) override {
        facts_handler_ = std::move(handler);
    }
    void wait_for(MonoTime due) override;
    void cancel() override;
    bool present(const Cairo::RefPtr<Cairo::ImageSurface>& frame,
                 const Cairo::RefPtr<Cairo::ImageSurface>& without, int x, int y) override;
    TimingEventEffect before_timing_event() override;
    [[nodiscard]] double refresh_rate_hz() const override;

  private:
    friend class testing::DisplayTimingTestView;

    [[nodiscard]] TimingFacts timing_facts() const;
    void tell_timing_facts() const;
    void open_refresh_reports(Gtk::Window& window);
    void open_wayland_reports(Gtk::Window& window);
    void start_targeting();
    void observe_stamp(std::uint32_t stamp) const;
    void on_targeting_changed();
    void schedule_wake();
    bool on_wake();
    void schedule_check();
    bool on_present_events(Glib::IOCondition);

    DeadlineHandler deadline_handler_;
    ShownHandler shown_handler_;
    std::function<void()> stray_handler_;
    std::function<void()> withdrawn_shown_handler_;
    std::function<void(const TimingFacts&)> facts_handler_;
    DisplayChoice choice_;
    Gtk::Window* window_ = nullptr;
    ExaminedDisplay source_;
    bool composited_ = false;
    std::string last_presentation_;  // how the last stimulus shown reached the screen
    std::string no_reports_why_;
    StimulusWait wait_;  // the trial waiting for its stimulus
    sigc::connection wake_;
    sigc::connection check_timer_;
    sigc::connection present_events_;

    // On Wayland the stamps are judged by the first events; its verdict
    // changes the timing's facts.
    mutable EventStampCheck stamp_check_;
    sigc::connection motion_watch_;
    mutable sigc::connection facts_update_;

    std::unique_ptr<RefreshPresentation> present_;
    WaylandPresentRefresh* wayland_ = nullptr;  // present_, on Wayland
    std::unique_ptr<RefreshTargeting> targeting_;

    // Each button event's arrival, read by a reader of the program's own
    // (none when the display gives it none), and the times taken from them.
    std::unique_ptr<XButtonArrivals> x_arrivals_;
    std::unique_ptr<WaylandButtonArrivals> wayland_arrivals_;
    ButtonArrivalLog* arrivals_ = nullptr;
    mutable ButtonStampEstimator button_stamps_;
};

}  // namespace velantis
