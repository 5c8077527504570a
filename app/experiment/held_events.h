// The button events that wait for the display's report of the disc. Only the
// left button times the trial: its press or release may take back a disc on
// its way to the screen, or, once that is too late, must wait until the
// display reports the refresh that showed the disc, so that it is judged
// against the true onset. Behind a held event every event waits its turn,
// and the held events are replayed in the order they came: after the report,
// or after the trial ended without one. Other buttons never ask the display
// anything. No display, no toolkit.
#pragma once

#include <deque>
#include <functional>

#include "app/experiment/presentation_tracker.h"
#include "app/run/run.h"
#include "platform/display/mono_time.h"

namespace velantis {

// A button event as the run takes it.
struct ButtonEvent {
    bool press = false;
    MouseButton button = MouseButton::Other;
    MonoTime at = 0;
    bool operator==(const ButtonEvent&) const = default;
};

class HeldEvents {
  public:
    // Asked before an event of the button that times the trial goes on: what
    // the display timing made of it (it may take the disc back). Asked only
    // when that event would go on now.
    using AskTiming = std::function<TimingEventEffect()>;
    using Apply = std::function<void(const ButtonEvent&)>;

    // An event came: true when it is held (it then waits in line), false
    // when the caller applies it now.
    bool hold(const ButtonEvent& event, const AskTiming& ask_timing);
    // The display's report came, or the trial ended: the held events go on
    // in their order, each applied as it leaves the line, until one of the
    // timing button must still wait.
    void replay(const AskTiming& ask_timing, const Apply& apply);

    [[nodiscard]] bool empty() const { return held_.empty(); }

  private:
    // Whether an event of the timing button must wait for the report.
    static bool waits(const ButtonEvent& event, const AskTiming& ask_timing);

    std::deque<ButtonEvent> held_;
};

}  // namespace velantis
