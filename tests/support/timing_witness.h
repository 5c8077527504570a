// A timing that hands every call on to the program's own and notes the
// moments it gave the window for the left button's presses and releases:
// those the run records a trial with, for a program that watches the window
// from inside its process through public interfaces only. It notes every
// button event it was asked to time too, with the display's stamp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/experiment/trial_timing.h"

namespace velantis::testing {

// A button event the window asked the time of, and the time it was given.
struct TimedButton {
    std::uint32_t stamp_ms = 0;  // the display's stamp of the event
    unsigned button = 0;
    bool press = false;
    MonoTime at = 0;
};

class TimingWitness final : public TrialTiming {
  public:
    explicit TimingWitness(std::unique_ptr<TrialTiming> timing) : timing_(std::move(timing)) {}

    // The moments of the latest left press and release the window asked for;
    // none before the first.
    [[nodiscard]] std::optional<MonoTime> last_left_press() const { return left_press_; }
    [[nodiscard]] std::optional<MonoTime> last_left_release() const { return left_release_; }
    // Every button event timed so far, in the order asked.
    [[nodiscard]] const std::vector<TimedButton>& timed_buttons() const { return timed_; }

    TimingFacts timing_facts_on(Gtk::Window& window) override { return timing_->timing_facts_on(window); }
    [[nodiscard]] MonoTime time_of(const GdkEventButton& event) const override;
    [[nodiscard]] std::optional<ButtonTimeFacts> button_time_facts() const override {
        return timing_->button_time_facts();
    }
    void start_button_time_facts() override { timing_->start_button_time_facts(); }
    [[nodiscard]] StimulusPath stimulus_path() const override { return timing_->stimulus_path(); }
    void on_deadline(DeadlineHandler handler) override { timing_->on_deadline(std::move(handler)); }
    void on_shown(ShownHandler handler) override { timing_->on_shown(std::move(handler)); }
    void wait_for(MonoTime due) override { timing_->wait_for(due); }
    void cancel() override { timing_->cancel(); }
    bool present(const Cairo::RefPtr<Cairo::ImageSurface>& frame,
                 const Cairo::RefPtr<Cairo::ImageSurface>& without, int x, int y) override {
        return timing_->present(frame, without, x, y);
    }
    TimingEventEffect before_timing_event() override { return timing_->before_timing_event(); }
    void on_timing_facts_changed(std::function<void(const TimingFacts&)> handler) override {
        timing_->on_timing_facts_changed(std::move(handler));
    }
    [[nodiscard]] double refresh_rate_hz() const override { return timing_->refresh_rate_hz(); }
    void on_stray_picture(std::function<void()> handler) override {
        timing_->on_stray_picture(std::move(handler));
    }
    void on_withdrawn_shown(std::function<void()> handler) override {
        timing_->on_withdrawn_shown(std::move(handler));
    }

  private:
    std::unique_ptr<TrialTiming> timing_;
    // time_of is asked of a const timing; what it answered is only noted.
    mutable std::optional<MonoTime> left_press_;
    mutable std::optional<MonoTime> left_release_;
    mutable std::vector<TimedButton> timed_;
};

}  // namespace velantis::testing
