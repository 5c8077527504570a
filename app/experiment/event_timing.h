// The program's timing: button times are the X server's stamps of the events
// when the server counts on this computer's monotonic clock (checked with a
// round trip once the window is on screen), otherwise the moment each event is
// handled. A waiting stimulus is met by a one-shot timer that wakes the loop
// shortly before its deadline and a short precise wait for the rest; no timer
// runs while no trial waits.
#pragma once

#include <glibmm/main.h>

#include "app/experiment/trial_timing.h"

namespace velantis {

class EventTiming final : public TrialTiming {
  public:
    ~EventTiming() override { wake_.disconnect(); }

    std::string check_source(Gtk::Window& window) override;
    [[nodiscard]] MonoTime time_of(const GdkEventButton& event) const override;
    void on_deadline(DeadlineHandler handler) override { handler_ = std::move(handler); }
    void wait_for(MonoTime due) override;
    void cancel() override { wake_.disconnect(); }
    [[nodiscard]] bool draws_at_deadline() const override { return true; }

  private:
    bool on_wake();

    DeadlineHandler handler_;
    bool event_stamps_ = false;  // the X server's clock is the program's clock
    MonoTime due_ = 0;
    sigc::connection wake_;
};

}  // namespace velantis
