/*
 * Records a waiting trial's moments and derives the timer delay from them.
 */
#include "app/experiment/stimulus_wait.h"

namespace velantis {

void StimulusWait::begin(MonoTime due, MonoTime wake_at) {
    waiting_ = true;
    due_ = due;
    wake_at_ = wake_at;
}

unsigned StimulusWait::timer_ms(MonoTime now) const {
    const MonoTime from_now = wake_at_ - kWakeAheadUs - now;
    // A wake-up 5500 us away gives 3 ms; a negative difference cast to unsigned would wrap.
    return from_now > 0 ? static_cast<unsigned>(from_now / 1000) : 0;
}

}  // namespace velantis
