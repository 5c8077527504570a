// The program's timing. Button times are the X server's stamps of the events
// when the server counts on this computer's monotonic clock (checked with a
// round trip once the window is on screen), otherwise the moment each event is
// handled. The stimulus goes up on a display refresh through X Present and is
// timed by the display's report of that refresh; without refresh reports it
// is drawn at once at its deadline and timed from that drawing. A waiting
// stimulus is met by a one-shot timer that wakes the loop shortly before it is
// needed and a short precise wait for the rest; no timer runs while no trial
// waits. In a Wayland session the X server is XWayland, whose stamps and
// refresh reports are its own, behind the compositor; on Wayland without
// XWayland there are neither, and events and drawing are timed as handled.
#pragma once

#include <glibmm/main.h>

#include <memory>
#include <optional>

#include "app/experiment/trial_timing.h"
#include "platform/refresh_clock.h"
#include "platform/x_present.h"

namespace velantis {

class EventTiming final : public TrialTiming {
  public:
    EventTiming() = default;
    ~EventTiming() override;
    EventTiming(const EventTiming&) = delete;
    EventTiming& operator=(const EventTiming&) = delete;

    std::string check_source(Gtk::Window& window) override;
    [[nodiscard]] MonoTime time_of(const GdkEventButton& event) const override;
    [[nodiscard]] StimulusPath stimulus_path() const override {
        return present_ ? StimulusPath::DisplayRefresh : StimulusPath::DrawAtDeadline;
    }
    void on_deadline(DeadlineHandler handler) override { deadline_handler_ = std::move(handler); }
    void on_shown(ShownHandler handler) override { shown_handler_ = std::move(handler); }
    void on_stray_picture(std::function<void()> handler) override { stray_handler_ = std::move(handler); }
    void wait_for(MonoTime due) override;
    void cancel() override;
    bool present(const Cairo::RefPtr<Cairo::ImageSurface>& frame,
                 const Cairo::RefPtr<Cairo::ImageSurface>& without, int x, int y) override;
    void settle(MonoTime event_time) override;

    // Whether a presentation of the stimulus waits for its refresh.
    [[nodiscard]] bool awaiting_presentation() const { return presentations_.awaiting(); }

  private:
    std::string open_refresh_reports(Gtk::Window& window);
    bool learn_refresh(int watched);
    void schedule_wake();
    bool on_wake();
    bool on_present_events(Glib::IOCondition);
    void take_completions();
    void handle(const PresentCompletion& completion);
    void give_up();
    void report_shown(const std::optional<StimulusShown>& shown);

    DeadlineHandler deadline_handler_;
    ShownHandler shown_handler_;
    std::function<void()> stray_handler_;
    bool event_stamps_ = false;  // the X server's clock is the program's clock
    bool xwayland_ = false;      // the X server is XWayland, in a Wayland session
    MonoTime due_ = 0;
    MonoTime wake_at_ = 0;  // when the deadline handler runs
    sigc::connection wake_;
    sigc::connection give_up_timer_;
    sigc::connection present_events_;

    std::unique_ptr<XPresent> present_;
    RefreshClock refresh_;
    PresentationTracker presentations_;
    // The refresh and place of the presentation awaited, for its withdrawal.
    RefreshTarget presented_for_;
    int presented_x_ = 0;
    int presented_y_ = 0;
};

}  // namespace velantis
