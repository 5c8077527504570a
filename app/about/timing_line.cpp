/*
 * Turns the gathered timing facts into one line of sentences. timing_line hands back a line
 * already stated in the facts, or else picks the builder for the display: wayland_line, x_line for
 * X11 and XWayland alike, or a fixed sentence for other displays. Both builders join a part on
 * button times and a part on the refresh reports with "; ". The pieces carry their own commas,
 * brackets and full stops, so a change at the end of one must fit the text put after it.
 */
#include "app/about/timing_line.h"

#include <algorithm>
#include <string_view>

#include "platform/text/number_format.h"

namespace velantis {

namespace {

constexpr std::string_view kLearning =
    "display refresh: learning…; until it is known, the stimulus is drawn at once and timed from that "
    "drawing.";
// Ends inside an open bracket: whoever uses it adds the reason and closes the bracket.
constexpr std::string_view kDrawnAtOnce = "the stimulus is drawn at once and timed from that drawing (";

// The switch has no default, so that a compiler's switch warning can point out an enumerator
// without a sentence.
std::string button_times_clause(ButtonTimes times) {
    switch (times) {
        case ButtonTimes::Handled:
            return "button times taken when each event is handled";
        case ButtonTimes::HandledOffClock:
            return "button times taken when each event is handled (the display's clock is not this "
                   "computer's)";
        case ButtonTimes::XStamps:
            return "button times from the X server's event stamps";
        case ButtonTimes::XWaylandStamps:
            return "button times from the X server's event stamps, which XWayland puts on each event as the "
                   "Wayland compositor passes it on";
        case ButtonTimes::WaylandChecking:
            return "button times taken when each event is handled until the first events show whether the "
                   "Wayland compositor's event stamps are on this computer's clock (checking…)";
        case ButtonTimes::WaylandStamps:
            return "button times from the Wayland compositor's event stamps";
        case ButtonTimes::WaylandOffClock:
            return "button times taken when each event is handled (the Wayland compositor's event stamps are "
                   "not on this computer's clock)";
    }
    return {};
}

// What follows a clause of button times from stamps.
std::string_view refinement_clause(StampRefinement refinement) {
    // Each clause begins with its own comma, because it is put straight after the button clause;
    // no refinement adds nothing.
    switch (refinement) {
        case StampRefinement::None:
            return "";
        case StampRefinement::Arrival:
            return ", each placed within its stamp's millisecond by the moment the event reached a reader of "
                   "the program's own";
        case StampRefinement::FineStamps:
            return ", to the microsecond by the compositor's finer stamps of the pointer's events";
    }
    return "";
}

// WaylandChecking and WaylandOffClock are left out although a compositor sends stamps there: the
// times in use are those of handling, so a refinement of stamps would not apply to them.
bool from_stamps(ButtonTimes times) {
    return times == ButtonTimes::XStamps || times == ButtonTimes::XWaylandStamps ||
           times == ButtonTimes::WaylandStamps;
}

// How button times are taken, with what narrows the stamps down.
std::string buttons_part(const TimingFacts& facts) {
    std::string part = button_times_clause(facts.button_times);
    if (from_stamps(facts.button_times)) part += refinement_clause(facts.refinement);
    return part;
}

// Whether the report's flags (names joined by "+") hold `flag`.
bool has_flag(std::string_view flags, std::string_view flag) {
    // Compares whole names, so a flag that is only part of a longer name does not match. With
    // "vsync+hw_clock" (14 characters) the pieces are 0 to 5 and 6 to 14; then start becomes 15
    // and the loop ends.
    for (std::size_t start = 0; start <= flags.size();) {
        // After the last "+" find gives npos, which min turns into the end of the text.
        const std::size_t end = std::min(flags.find('+', start), flags.size());
        if (flags.substr(start, end - start) == flag) return true;
        start = end + 1;
    }
    return false;
}

// How the stimulus is timed on an X server (of its own or XWayland).
std::string x_refresh_part(const TimingFacts& facts) {
    // Only Ready leaves this switch, so the rate is read below only once the reports have given
    // one.
    switch (facts.refresh) {
        case RefreshReports::None:
            return std::string(kDrawnAtOnce) + facts.no_reports_why + ").";
        case RefreshReports::Connecting:
        case RefreshReports::Learning:
            return std::string(kLearning);
        case RefreshReports::Failed:
            return std::string(kDrawnAtOnce) + facts.why_failed + ").";
        case RefreshReports::Ready:
            break;
    }
    const std::string rate = format_fixed(facts.rate_hz, 1);
    // Returns before the sentences on compositing managers; x_line adds one on the Wayland
    // compositor for this display instead.
    if (facts.display == DisplayKind::XWayland) {
        // The compositing manager is the Wayland compositor: the line ends
        // with it.
        return "refresh " + rate +
               " Hz as XWayland counts it, stimulus timed by XWayland's report of when it handed the "
               "stimulus "
               "on to the compositor.";
    }
    std::string part = "display refresh " + rate + " Hz, stimulus timed by the display's refresh report.";
    // Whether a compositing manager stands between the window and the
    // screen: as the last stimulus found it, or until one was shown, whether
    // one runs.
    const bool shown = !facts.last_presentation.empty();
    // Once a stimulus was shown, its own report decides, even where facts.composited says
    // otherwise.
    const bool through_compositor =
        shown ? facts.last_presentation.find("+composited") != std::string::npos : facts.composited;
    if (through_compositor) {
        part += std::string(shown ? " The last stimulus went through a compositing manager"
                                  : " A compositing manager is running") +
                ": the report says when it was handed the frame, not when the screen showed it. Full screen "
                "(F11; Escape leaves it) lets most compositors hand the screen to the window.";
    } else if (facts.composited) {
        // Reached only after a stimulus was shown: before that, through_compositor equals
        // facts.composited and the branch above is taken.
        part +=
            " A compositing manager is running, but the last stimulus went to the screen without it (the "
            "window had the screen to itself).";
    }
    return part;
}

std::string x_line(const TimingFacts& facts) {
    std::string line = "Timing: " + buttons_part(facts) + "; " + x_refresh_part(facts);
    // Added in every state of the refresh reports, since the extra frame does not depend on them.
    if (facts.display == DisplayKind::XWayland) {
        line +=
            " A Wayland compositor sits between the X server (XWayland) and the screen and adds its own "
            "frame.";
        if (!facts.display_choice_reason.empty())
            line += " X11 through XWayland, " + facts.display_choice_reason + ".";
    }
    return line;
}

// How the stimulus is timed by the compositor's presentation reports, and
// what the last report's flags mean for the figures.
std::string wayland_refresh_part(const TimingFacts& facts) {
    // As on X, the cases other than Ready return here. Each text ends with a full stop, which
    // wayland_line relies on when it starts a new sentence after it.
    switch (facts.refresh) {
        case RefreshReports::None:
            return std::string(kDrawnAtOnce) + facts.no_reports_why +
                   "), and the Wayland compositor adds its own frame.";
        case RefreshReports::Connecting:
        case RefreshReports::Learning:
            return std::string(kLearning);
        case RefreshReports::Failed:
            return std::string(kDrawnAtOnce) + facts.why_failed + ").";
        case RefreshReports::Ready:
            break;
    }
    const std::string who =
        facts.compositor_name.empty() ? "the compositor" : "the compositor (" + facts.compositor_name + ")";
    std::string part = "display refresh " + format_fixed(facts.rate_hz, 1) + " Hz, stimulus timed by " + who +
                       "'s report of the frame that showed it, on " + facts.clock_name + ".";
    const std::string& flags = facts.last_presentation;
    // No stimulus has been reported yet, so the sentence explains how to read the flags in the
    // data file instead of judging a report.
    if (flags.empty()) {
        return part +
               " Each trial's presentation column gives the report's flags: a time without hw_clock is the "
               "compositor's estimate, not the display hardware's.";
    }
    part += " The last stimulus's report (" + flags + ")";
    // Each flag picks its piece by itself, and the order of the names does not matter.
    // "vsync+hw_clock+zero_copy" gives the hardware's clock, then "tied to vertical sync", then
    // the ending without a copy.
    part += has_flag(flags, "hw_clock")
                ? " has its time from the display hardware's clock"
                : " has the compositor's estimate of its time, not the display hardware's clock";
    part += has_flag(flags, "vsync") ? ", tied to vertical sync" : ", not tied to vertical sync";
    if (has_flag(flags, "zero_copy")) return part + ", and went to the screen without a copy (zero_copy).";
    part += ", and was copied by the compositor on its way to the screen";
    // The hint to go full screen is given only while the window is not there already; in full
    // screen the copy is stated as a fact.
    return part + (facts.full_screen ? ", even in full screen (no zero_copy)."
                                     : "; full screen (F11; Escape leaves it) can give the window the direct "
                                       "path (zero_copy).");
}

// The sentence on the native client is left open, so that the reason for the choice of display can
// follow a comma; the full stop comes last in both cases.
std::string wayland_line(const TimingFacts& facts) {
    std::string line =
        "Timing: " + buttons_part(facts) + "; " + wayland_refresh_part(facts) + " A native Wayland client";
    if (!facts.display_choice_reason.empty()) line += ", " + facts.display_choice_reason;
    return line + ".";
}

}  // namespace

std::string timing_line(const TimingFacts& facts) {
    // A stated line wins over all other facts and is returned unchanged, without "Timing: " put
    // before it.
    if (!facts.stated_line.empty()) return facts.stated_line;
    switch (facts.display) {
        case DisplayKind::Wayland:
            return wayland_line(facts);
        case DisplayKind::X11:
        case DisplayKind::XWayland:
            return x_line(facts);
        case DisplayKind::Other:
            break;
    }
    // Calls button_times_clause directly, not buttons_part, so no refinement of stamps is named on
    // such a display.
    return "Timing: " + button_times_clause(facts.button_times) +
           " and the stimulus drawn at once and timed from that drawing: the program runs on a display that "
           "is neither "
           "X11 nor Wayland, with no event stamps or refresh reports it can time by.";
}

}  // namespace velantis
