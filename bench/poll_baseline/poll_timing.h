// The comparison build's timing, the yardstick of the timing benchmark: a
// 20 ms polling timer looks for a due stimulus, and every time is the moment
// its handler runs. The disc goes up with the toolkit's next frame: asked to
// present it, the timing reports it shown at once, at the tick that found it
// due, with no refresh of the display behind that report.
#pragma once

#include <glibmm/main.h>

#include <optional>

#include "app/experiment/trial_timing.h"

namespace velantis {

class PollTiming final : public TrialTiming {
  public:
    PollTiming();
    ~PollTiming() override { tick_.disconnect(); }

    TimingFacts timing_facts_on(Gtk::Window&) override {
        TimingFacts facts;
        facts.stated_line = "Timing: 20 ms polling and handler times (comparison build).";
        return facts;
    }
    [[nodiscard]] MonoTime time_of(const GdkEventButton& event) const override;
    void on_deadline(DeadlineHandler handler) override { deadline_handler_ = std::move(handler); }
    void on_shown(ShownHandler handler) override { shown_handler_ = std::move(handler); }
    void wait_for(MonoTime due) override { due_ = due; }
    void cancel() override { due_.reset(); }
    [[nodiscard]] StimulusPath stimulus_path() const override { return StimulusPath::DisplayRefresh; }
    bool present(const Cairo::RefPtr<Cairo::ImageSurface>& frame,
                 const Cairo::RefPtr<Cairo::ImageSurface>& without, int x, int y) override;

  private:
    DeadlineHandler deadline_handler_;
    ShownHandler shown_handler_;
    std::optional<MonoTime> due_;  // a trial waits for its stimulus until then
    MonoTime tick_at_ = 0;         // the tick that found the stimulus due
    sigc::connection tick_;
};

}  // namespace velantis
