// How the Experiment page learns when things happened: the moment of a button
// event, and a call when a waiting trial's stimulus is due. The program times
// from the X server's event stamps and a deadline (event_timing.h); the
// benchmark's comparison build plugs in a timing of its own.
#pragma once

#include <gtkmm/window.h>

#include <functional>
#include <string>

#include "platform/mono_time.h"

namespace velantis {

class TrialTiming {
  public:
    using DeadlineHandler = std::function<void(MonoTime now)>;

    virtual ~TrialTiming() = default;

    // Called once the window is on screen; returns the timing line of the
    // About page.
    virtual std::string check_source(Gtk::Window& window) = 0;
    // The moment a button event happened, on the monotonic clock.
    [[nodiscard]] virtual MonoTime time_of(const GdkEventButton& event) const = 0;
    // Who is told when a stimulus may be due (set once, before any trial).
    virtual void on_deadline(DeadlineHandler handler) = 0;
    // A trial waits for its stimulus until `due`: the handler is called at or
    // after that moment.
    virtual void wait_for(MonoTime due) = 0;
    // No trial waits any more.
    virtual void cancel() = 0;
    // Whether the disc is put on the screen at once when it is due, outside
    // the toolkit's frame cycle, and timed from that drawing.
    [[nodiscard]] virtual bool draws_at_deadline() const = 0;
};

}  // namespace velantis
