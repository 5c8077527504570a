// What the timing tests may read of the program's display timing beyond what
// the window shows: whether a presentation waits for its refresh, whether the
// refresh is still being learnt, the last moment a take-back works, the
// Wayland presentation and the reader of the button events' arrivals.
#pragma once

#include <optional>
#include <vector>

#include "app/experiment/display_timing.h"

namespace velantis::testing {

class DisplayTimingTestView {
  public:
    explicit DisplayTimingTestView(const DisplayTiming& timing) : timing_(timing) {}

    // Whether a presentation of the stimulus waits for its refresh.
    [[nodiscard]] bool awaiting_presentation() const {
        return timing_.targeting_ && timing_.targeting_->awaiting();
    }
    // Whether the refresh is still being learnt.
    [[nodiscard]] bool learning_refresh() const {
        return timing_.targeting_ && timing_.targeting_->state() == RefreshTargeting::State::Learning;
    }
    // The Wayland presentation, on Wayland.
    [[nodiscard]] const WaylandPresentRefresh* wayland() const { return timing_.wayland_; }
    // The reader of the button events' arrivals, on Wayland; none when it
    // could not be opened.
    [[nodiscard]] WaylandButtonArrivals* wayland_arrivals() const { return timing_.wayland_arrivals_.get(); }
    // The last moment a take-back still works for the awaited presentation.
    [[nodiscard]] std::optional<MonoTime> hand_over_at() const {
        return timing_.targeting_ ? timing_.targeting_->hand_over_at() : std::nullopt;
    }

  private:
    const DisplayTiming& timing_;
};

}  // namespace velantis::testing
