// The facts of how the program times a run on the display its window is
// on: where button times come from, what narrows them down, what there is of
// the display's refresh reports. The Experiment page's timing gathers them;
// the window turns them into the About page's timing line, which the data
// file carries too. Display-free: the facts are plain values.
#pragma once

#include <string>

#include "platform/display/display_kind.h"
#include "platform/display/event_clock.h"

namespace velantis {

// Where button times come from: the line's first clause.
enum class ButtonTimes {
    Handled,          // the moment each event is handled: the display has no stamps to time by
    HandledOffClock,  // the moment each event is handled: the X server's clock is not this computer's
    XStamps,          // the X server's event stamps
    XWaylandStamps,   // the X server's stamps, put on by XWayland as the compositor passes events on
    WaylandChecking,  // handled, until the first events show whether the compositor's stamps are on the clock
    WaylandStamps,    // the Wayland compositor's event stamps
    WaylandOffClock,  // handled: the Wayland compositor's stamps are not on this computer's clock
};

// The button times on a display of `kind`: on X whether the server's stamps
// were found on this computer's clock, on Wayland the verdict of the first
// events.
constexpr ButtonTimes button_times_on(DisplayKind kind, bool x_stamps_on_clock,
                                      EventStampCheck::Verdict wayland_stamps) {
    switch (kind) {
        case DisplayKind::X11:
            return x_stamps_on_clock ? ButtonTimes::XStamps : ButtonTimes::HandledOffClock;
        case DisplayKind::XWayland:
            return x_stamps_on_clock ? ButtonTimes::XWaylandStamps : ButtonTimes::HandledOffClock;
        case DisplayKind::Wayland:
            switch (wayland_stamps) {
                case EventStampCheck::Verdict::Checking:
                    return ButtonTimes::WaylandChecking;
                case EventStampCheck::Verdict::OnClock:
                    return ButtonTimes::WaylandStamps;
                case EventStampCheck::Verdict::OffClock:
                    return ButtonTimes::WaylandOffClock;
            }
            break;
        case DisplayKind::Other:
            break;
    }
    return ButtonTimes::Handled;
}

// What the program has of the display's refresh reports.
enum class RefreshReports {
    None,        // none to be had (TimingFacts::no_reports_why says why)
    Connecting,  // on Wayland, the connection to the compositor's reports is being made
    Learning,    // the refresh rate is being learnt from them
    Ready,       // the stimulus goes up on a refresh, timed by the report of it
    Failed,      // they turned out unusable (TimingFacts::why_failed says why)
};

// What narrows the display's whole-millisecond stamps down.
enum class StampRefinement {
    None,        // the stamps alone, each taken as the middle of its millisecond
    Arrival,     // each event's arrival at a reader of the program's own
    FineStamps,  // the Wayland compositor's nanosecond stamps of the pointer's events
};

struct TimingFacts {
    DisplayKind display = DisplayKind::Other;
    ButtonTimes button_times = ButtonTimes::Handled;
    StampRefinement refinement = StampRefinement::None;  // of stamps on this computer's clock
    RefreshReports refresh = RefreshReports::None;
    std::string no_reports_why;
    std::string why_failed;
    double rate_hz = 0;  // the refresh rate learnt, when Ready
    // The flags of the last shown stimulus's report, joined by "+"
    // ("vsync+hw_clock+zero_copy", "flip+composited"); empty until one was shown.
    std::string last_presentation;
    bool composited = false;   // a compositing manager runs on the window's screen
    bool full_screen = false;  // the window is in full screen
    // On Wayland: the compositor's name (may be empty) and the clock of its reports.
    std::string compositor_name;
    std::string clock_name;
    // Why this display was chosen in a Wayland session; empty outside one.
    std::string display_choice_reason;
    // A timing other than the program's own (the benchmark's comparison
    // build) states its line in its own words; when set, that is the line.
    std::string stated_line;
};

}  // namespace velantis
