// How the Experiment page learns when things happened and how its stimulus
// reaches the screen: the moment of a button event, a call when a waiting
// trial's stimulus must be made ready, and, on the display's refresh path, a
// report of the refresh that showed it; and the facts of that timing, which
// the window puts into words. The program times from the X server's event
// stamps and the display's refresh reports (display_timing.h); the
// benchmark's comparison build plugs in a timing of its own.
#pragma once

#include <cairomm/surface.h>
#include <gtkmm/window.h>

#include <functional>
#include <optional>

#include "app/experiment/presentation_tracker.h"
#include "app/run/timing_facts.h"
#include "platform/display/input_stamps.h"
#include "platform/display/mono_time.h"

namespace velantis {

// How a due stimulus reaches the screen.
enum class StimulusPath {
    DrawAtDeadline,  // drawn at once at its deadline, timed from that drawing
    DisplayRefresh,  // presented on a chosen display refresh, timed by the display's report of it
};

class TrialTiming {
  public:
    using DeadlineHandler = std::function<void(MonoTime now)>;
    // A report of the presented stimulus; none when it never came (given up).
    using ShownHandler = std::function<void(const std::optional<StimulusShown>&)>;

    virtual ~TrialTiming() = default;

    // Called once the window is on screen: examines the display it is on and
    // returns the facts of the timing there.
    virtual TimingFacts timing_facts_on(Gtk::Window& window) = 0;
    // The moment a button event happened, on the monotonic clock.
    [[nodiscard]] virtual MonoTime time_of(const GdkEventButton& event) const = 0;
    // How the button times were taken so far and with what bound, for the
    // data file; none when the timing does not say.
    [[nodiscard]] virtual std::optional<ButtonTimeFacts> button_time_facts() const { return std::nullopt; }
    // A run opens: the button time facts count from its first event.
    virtual void start_button_time_facts() {}
    [[nodiscard]] virtual StimulusPath stimulus_path() const = 0;
    // Who is told when the stimulus must be made ready, and who hears of the
    // refresh that showed it (set once, before any trial).
    virtual void on_deadline(DeadlineHandler handler) = 0;
    virtual void on_shown(ShownHandler) {}
    // A trial waits for its stimulus until `due`: the deadline handler is
    // called at that moment, or on the refresh path early enough to present
    // the stimulus on the first refresh at or after it.
    virtual void wait_for(MonoTime due) = 0;
    // No trial waits any more; a presentation asked for is forgotten.
    virtual void cancel() = 0;

    // The display refresh path: presents `frame` with its top left at (x, y)
    // of the window on the refresh chosen for the present wait; `without`
    // is the same place without the stimulus, put there instead when the
    // trial ends before that refresh. False when it cannot (the display's
    // refreshes are not known at the moment): the stimulus is then drawn at
    // once.
    virtual bool present(const Cairo::RefPtr<Cairo::ImageSurface>& /*frame*/,
                         const Cairo::RefPtr<Cairo::ImageSurface>& /*without*/, int /*x*/, int /*y*/) {
        return false;
    }
    // Before a press or release of the button that times the trial is
    // handled: a presentation on its way is taken back while the display can
    // still replace it; later, the event must wait for the display's report
    // (the shown handler), so that it is judged against the true onset.
    // Other buttons' events never come here.
    virtual TimingEventEffect before_timing_event() { return TimingEventEffect::None; }
    // Who hears the timing's facts again when they changed after
    // timing_facts_on (the refresh rate was learnt, or its reports failed).
    virtual void on_timing_facts_changed(std::function<void(const TimingFacts&)>) {}
    // The refresh rate the stimulus is timed by, as shown to people (it
    // follows the fit once the fit moved clear of the figure shown); 0 when
    // the stimulus is not on a refresh the display reports.
    [[nodiscard]] virtual double refresh_rate_hz() const { return 0; }
    // Something other than the toolkit drew into the window that the toolkit
    // does not know of: who is told to have the window drawn anew.
    virtual void on_stray_picture(std::function<void()>) {}
    // A disc taken back for an early release reached the screen all the same:
    // who is told, to count that release as one the disc followed.
    virtual void on_withdrawn_shown(std::function<void()>) {}
};

}  // namespace velantis
