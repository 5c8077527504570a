/*
 * Keeps button events in a first-in, first-out line, asking the timing callback only about a
 * left-button event with nothing ahead of it.
 */
#include "app/experiment/held_events.h"

namespace velantis {

bool HeldEvents::waits(const ButtonEvent& event, const AskTiming& ask_timing) {
    return event.button == MouseButton::Left && ask_timing() == TimingEventEffect::AwaitingReport;
}

bool HeldEvents::hold(const ButtonEvent& event, const AskTiming& ask_timing) {
    if (held_.empty() && !waits(event, ask_timing)) return false;
    held_.push_back(event);
    return true;
}

void HeldEvents::replay(const AskTiming& ask_timing, const Apply& apply) {
    while (!held_.empty()) {
        const ButtonEvent event = held_.front();
        if (waits(event, ask_timing)) return;
        // Removed before it is applied, so a call back into this object from `apply` no longer
        // finds it in line.
        held_.pop_front();
        apply(event);
    }
}

}  // namespace velantis
