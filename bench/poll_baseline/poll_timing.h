// The comparison build's timing, the yardstick of the timing benchmark: a
// 20 ms polling timer looks for a due stimulus, and every time is the moment
// its handler runs. The disc goes up with the toolkit's next frame.
#pragma once

#include <glibmm/main.h>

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
    void on_deadline(DeadlineHandler handler) override { handler_ = std::move(handler); }
    void wait_for(MonoTime) override {}
    void cancel() override {}
    [[nodiscard]] StimulusPath stimulus_path() const override { return StimulusPath::ToolkitFrame; }

  private:
    DeadlineHandler handler_;
    sigc::connection tick_;
};

}  // namespace velantis
