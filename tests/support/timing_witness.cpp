/*
 * Passes the event to the wrapped timing and notes the answer before returning it unchanged.
 */
#include "tests/support/timing_witness.h"

namespace velantis::testing {

MonoTime TimingWitness::time_of(const GdkEventButton& event) const {
    const MonoTime at = timing_->time_of(event);
    if (event.button == 1 && event.type == GDK_BUTTON_PRESS) left_press_ = at;
    if (event.button == 1 && event.type == GDK_BUTTON_RELEASE) left_release_ = at;
    // A double-click event (GDK_2BUTTON_PRESS) is listed as a press here, but leaves left_press_
    // as it was.
    timed_.push_back(TimedButton{event.time, event.button, event.type != GDK_BUTTON_RELEASE, at});
    return at;
}

}  // namespace velantis::testing
