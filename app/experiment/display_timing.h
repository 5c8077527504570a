// The program's timing on the display it runs on. Button times are the X
// server's stamps of the events when the server counts on this computer's
// monotonic clock (checked once the window is on screen), otherwise the moment
// each event is handled. The stimulus goes up on a display refresh through X
// Present and is timed by the display's report of that refresh (the decisions
// are RefreshTargeting's); until the refresh is learnt, and without refresh
// reports, it is drawn at once at its deadline and timed from that drawing. A
// waiting stimulus is met by a one-shot timer that wakes the loop shortly
// before it is needed and a short precise wait for the rest; no timer runs
// while no trial waits. In a Wayland session the X server is XWayland, whose
// stamps and refresh reports are its own, behind the compositor; on Wayland
// without XWayland there are neither, and events and drawing are timed as
// handled.
#pragma once

#include <glibmm/main.h>

#include <memory>

#include "app/experiment/refresh_targeting.h"
#include "app/experiment/trial_timing.h"
#include "platform/display_source.h"

namespace velantis {

namespace testing {
class DisplayTimingTestView;
}

class DisplayTiming final : public TrialTiming {
  public:
    DisplayTiming() = default;
    ~DisplayTiming() override;
    DisplayTiming(const DisplayTiming&) = delete;
    DisplayTiming& operator=(const DisplayTiming&) = delete;

    std::string check_source(Gtk::Window& window) override;
    [[nodiscard]] MonoTime time_of(const GdkEventButton& event) const override;
    [[nodiscard]] StimulusPath stimulus_path() const override;
    void on_deadline(DeadlineHandler handler) override { deadline_handler_ = std::move(handler); }
    void on_shown(ShownHandler handler) override { shown_handler_ = std::move(handler); }
    void on_stray_picture(std::function<void()> handler) override { stray_handler_ = std::move(handler); }
    void on_withdrawn_shown(std::function<void()> handler) override {
        withdrawn_shown_handler_ = std::move(handler);
    }
    void on_timing_line_changed(std::function<void(const std::string&)> handler) override {
        line_handler_ = std::move(handler);
    }
    void wait_for(MonoTime due) override;
    void cancel() override;
    bool present(const Cairo::RefPtr<Cairo::ImageSurface>& frame,
                 const Cairo::RefPtr<Cairo::ImageSurface>& without, int x, int y) override;
    TimingEventEffect before_timing_event() override;
    [[nodiscard]] double refresh_rate_hz() const override;

  private:
    friend class testing::DisplayTimingTestView;

    [[nodiscard]] std::string timing_line() const;
    [[nodiscard]] std::string refresh_part() const;
    void open_refresh_reports(Gtk::Window& window);
    void on_targeting_changed();
    void schedule_wake();
    bool on_wake();
    void schedule_check();
    bool on_present_events(Glib::IOCondition);

    DeadlineHandler deadline_handler_;
    ShownHandler shown_handler_;
    std::function<void()> stray_handler_;
    std::function<void()> withdrawn_shown_handler_;
    std::function<void(const std::string&)> line_handler_;
    ExaminedDisplay source_;
    bool composited_ = false;
    std::string last_presentation_;  // how the last stimulus shown reached the screen
    std::string no_reports_why_;
    bool waiting_ = false;
    MonoTime due_ = 0;
    MonoTime wake_at_ = 0;  // when the deadline handler runs
    sigc::connection wake_;
    sigc::connection check_timer_;
    sigc::connection present_events_;

    std::unique_ptr<XPresentRefresh> present_;
    std::unique_ptr<RefreshTargeting> targeting_;
};

}  // namespace velantis
