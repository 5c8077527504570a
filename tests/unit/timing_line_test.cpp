/*
 * Pins the wording of the timing line, and the choice of button time source that feeds it, with
 * tables of inputs and expected results. Small builders make a plausible set of facts for X11,
 * XWayland or Wayland, and a row then changes the few fields it is about before the facts go to
 * timing_line(). One test compares whole lines, another the opening of the line up to the end of
 * the button clause, and a third checks that facts which do not apply leave the line unchanged.
 * The builders return fresh values, so rows share no state and can be reordered or added freely.
 */
#include "app/about/timing_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velantis {
namespace {

using Verdict = EventStampCheck::Verdict;

// In the X11, XWayland and Wayland rows the answer must come from one of the two clock inputs, and
// most of these rows set the other input to disagree. X11 with X stamps on the clock and a Wayland
// verdict of OffClock must still give XStamps; Wayland with the X check false and a verdict of
// OnClock must still give WaylandStamps. Code that read the wrong input would fail here. The row
// for Other has both inputs favourable and still expects Handled.
TEST(ButtonTimesOn, FollowsTheDisplayAndItsStamps) {
    struct Case {
        DisplayKind kind;
        // Decides for X11 and XWayland: false turns either of them into HandledOffClock.
        bool x_stamps_on_clock;
        // Decides for Wayland, where the three verdicts map to three different results: Checking,
        // OnClock and OffClock give WaylandChecking, WaylandStamps and WaylandOffClock.
        Verdict wayland_stamps;
        ButtonTimes expected;
    };
    const std::vector<Case> cases = {
        {DisplayKind::X11, true, Verdict::OffClock, ButtonTimes::XStamps},
        {DisplayKind::X11, false, Verdict::OnClock, ButtonTimes::HandledOffClock},
        {DisplayKind::XWayland, true, Verdict::Checking, ButtonTimes::XWaylandStamps},
        {DisplayKind::XWayland, false, Verdict::OnClock, ButtonTimes::HandledOffClock},
        // On Wayland the first events decide, whatever an X check would say.
        {DisplayKind::Wayland, true, Verdict::Checking, ButtonTimes::WaylandChecking},
        {DisplayKind::Wayland, false, Verdict::OnClock, ButtonTimes::WaylandStamps},
        {DisplayKind::Wayland, true, Verdict::OffClock, ButtonTimes::WaylandOffClock},
        {DisplayKind::Other, true, Verdict::OnClock, ButtonTimes::Handled},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every wrong row. The
        // message repeats the inputs because the rows have no names; the enums appear in it as
        // numbers.
        EXPECT_EQ(button_times_on(c.kind, c.x_stamps_on_clock, c.wayland_stamps), c.expected)
            << "display " << static_cast<int>(c.kind) << ", X stamps on the clock " << c.x_stamps_on_clock
            << ", Wayland verdict " << static_cast<int>(c.wayland_stamps);
    }
}

// The facts of one display, changed by each case.
TimingFacts x11(RefreshReports refresh) {
    TimingFacts facts;
    facts.display = DisplayKind::X11;
    // Stamps on the clock are the starting point; rows about a display whose clock differs
    // overwrite this with HandledOffClock.
    facts.button_times = ButtonTimes::XStamps;
    facts.refresh = refresh;
    // The line gives the rate with one decimal, so this value appears as "59.9 Hz" in the expected
    // texts.
    facts.rate_hz = 59.94;
    return facts;
}

TimingFacts xwayland(RefreshReports refresh, std::string reason) {
    // Starts from the X11 facts, so the rate stays 59.94; the line then words it as the refresh
    // "as XWayland counts it".
    TimingFacts facts = x11(refresh);
    facts.display = DisplayKind::XWayland;
    facts.button_times = ButtonTimes::XWaylandStamps;
    // Although this is set, the expected XWayland lines do not speak of a compositing manager.
    // They carry their own sentence about the Wayland compositor between the X server and the
    // screen.
    facts.composited = true;  // the Wayland compositor, which XWayland's screen says
    // An empty reason drops the closing sentence "X11 through XWayland, …" altogether, as the row
    // with nothing to choose expects.
    facts.display_choice_reason = std::move(reason);
    return facts;
}

// The flags are the last stimulus's report, joined by "+". Left empty, they stand for no stimulus
// shown yet, and a Ready line then explains the presentation column in general instead of
// describing one report.
TimingFacts wayland(ButtonTimes times, RefreshReports refresh, std::string flags = {}) {
    TimingFacts facts;
    facts.display = DisplayKind::Wayland;
    facts.button_times = times;
    facts.refresh = refresh;
    // A whole rate keeps its decimal in the line: "60.0 Hz", not "60 Hz".
    facts.rate_hz = 60.0;
    // The name and the clock below are repeated inside kWestonReady, so a change to either must be
    // made there too.
    facts.compositor_name = "weston";
    facts.clock_name = "the raw monotonic clock";
    facts.last_presentation = std::move(flags);
    // A fragment without capital or full stop, because the line sets it after "A native Wayland
    // client, " and closes the sentence itself. kWaylandEnd repeats this text and must stay in
    // step with it.
    facts.display_choice_reason =
        "chosen because the Wayland compositor reports when each frame reached the screen";
    return facts;
}

// Takes the facts by value and returns the changed copy, so a row can alter a builder's result
// inside the table's initialiser. The template parameter accepts each row's lambda directly; the
// lambda must take its argument by reference, or its change would be lost.
template <class Change>
TimingFacts with(TimingFacts facts, Change change) {
    change(facts);
    return facts;
}

struct LineCase {
    // Names the row in a failure message; it has no part in the comparison.
    const char* what;
    TimingFacts facts;
    std::string line;
};

// Shared by X11, XWayland and Wayland rows, and by both Connecting and Learning, which must read
// the same. It ends with its full stop, so whatever is appended has to bring its own leading
// space.
const std::string kLearning =
    "display refresh: learning…; until it is known, the stimulus is drawn at once and timed from that "
    "drawing.";
// Begins with a space because it is appended to a finished sentence. It fits the rows that keep
// the reason set by wayland(); a row that clears the reason spells out the shorter ending.
const std::string kWaylandEnd =
    " A native Wayland client, chosen because the Wayland compositor reports when each frame reached the "
    "screen.";
// Holds what wayland() sets: 60.0 Hz, weston and the raw monotonic clock. The row for an unnamed
// compositor cannot use it, since there the bracketed name disappears and the text reads "the
// compositor's report".
const std::string kWestonReady =
    "display refresh 60.0 Hz, stimulus timed by the compositor (weston)'s report of the frame that showed "
    "it, on "
    "the raw monotonic clock.";

TEST(TimingLine, SaysHowTimesAreTakenOnEachDisplay) {
    // The first row passes untouched TimingFacts, so it also pins the defaults: without any field
    // set, the line must describe a display that is neither X11 nor Wayland, with times taken on
    // handling.
    const std::vector<LineCase> cases = {
        {"neither X11 nor Wayland", TimingFacts{},
         "Timing: button times taken when each event is handled and the stimulus drawn at once and timed "
         "from "
         "that drawing: the program runs on a display that is neither X11 nor Wayland, with no event stamps "
         "or "
         "refresh reports it can time by."},
        {"X11, reports turned off",
         with(x11(RefreshReports::None),
              [](TimingFacts& f) {
                  // For RefreshReports::None this text is put in brackets after the clause on
                  // drawing at once; for Failed, why_failed takes that place.
                  f.no_reports_why = "refresh reports turned off by VELANTIS_REFRESH_REPORTS=0";
              }),
         "Timing: button times from the X server's event stamps; the stimulus is drawn at once and timed "
         "from "
         "that drawing (refresh reports turned off by VELANTIS_REFRESH_REPORTS=0)."},
        {"X11, stamps off the clock",
         with(x11(RefreshReports::None),
              [](TimingFacts& f) {
                  // The source of button times and the state of the refresh reports are separate
                  // facts. This row sets both to their fallback and expects two bracketed
                  // explanations, one in each clause.
                  f.button_times = ButtonTimes::HandledOffClock;
                  f.no_reports_why = "the display's refresh reports would not be on this computer's clock";
              }),
         "Timing: button times taken when each event is handled (the display's clock is not this "
         "computer's); "
         "the stimulus is drawn at once and timed from that drawing (the display's refresh reports would not "
         "be "
         "on this computer's clock)."},
        {"X11, learning", x11(RefreshReports::Learning),
         "Timing: button times from the X server's event stamps; " + kLearning},
        {"X11, learning failed",
         with(x11(RefreshReports::Failed), [](TimingFacts& f) { f.why_failed = "no refresh report came"; }),
         "Timing: button times from the X server's event stamps; the stimulus is drawn at once and timed "
         "from "
         "that drawing (no refresh report came)."},
        {"X11, no compositing manager", x11(RefreshReports::Ready),
         "Timing: button times from the X server's event stamps; display refresh 59.9 Hz, stimulus timed by "
         "the "
         "display's refresh report."},
        {"X11, a compositing manager runs, nothing shown yet",
         with(x11(RefreshReports::Ready), [](TimingFacts& f) { f.composited = true; }),
         "Timing: button times from the X server's event stamps; display refresh 59.9 Hz, stimulus timed by "
         "the "
         "display's refresh report. A compositing manager is running: the report says when it was handed the "
         "frame, not when the screen showed it. Full screen (F11; Escape leaves it) lets most compositors "
         "hand "
         "the screen to the window."},
        {"X11, the last stimulus went through the compositing manager",
         with(x11(RefreshReports::Ready),
              [](TimingFacts& f) {
                  // With a compositing manager running, last_presentation picks among three
                  // endings: empty gives the general warning, "copy+composited" says the last
                  // stimulus went through the manager, and "flip" says it went past it.
                  f.composited = true;
                  f.last_presentation = "copy+composited";
              }),
         "Timing: button times from the X server's event stamps; display refresh 59.9 Hz, stimulus timed by "
         "the "
         "display's refresh report. The last stimulus went through a compositing manager: the report says "
         "when "
         "it was handed the frame, not when the screen showed it. Full screen (F11; Escape leaves it) lets "
         "most "
         "compositors hand the screen to the window."},
        {"X11, the last stimulus went past the compositing manager",
         with(x11(RefreshReports::Ready),
              [](TimingFacts& f) {
                  f.composited = true;
                  // What happened to the last stimulus outweighs the mere presence of a manager,
                  // so the advice to go full screen is gone from this expected text.
                  f.last_presentation = "flip";
              }),
         "Timing: button times from the X server's event stamps; display refresh 59.9 Hz, stimulus timed by "
         "the "
         "display's refresh report. A compositing manager is running, but the last stimulus went to the "
         "screen "
         "without it (the window had the screen to itself)."},
        {"XWayland, ready, chosen by the user",
         with(xwayland(RefreshReports::Ready, "chosen by GDK_BACKEND=x11"),
              [](TimingFacts& f) { f.last_presentation = "copy+composited"; }),
         "Timing: button times from the X server's event stamps, which XWayland puts on each event as the "
         "Wayland compositor passes it on; refresh 59.9 Hz as XWayland counts it, stimulus timed by "
         "XWayland's "
         "report of when it handed the stimulus on to the compositor. A Wayland compositor sits between the "
         "X "
         "server (XWayland) and the screen and adds its own frame. X11 through XWayland, chosen by "
         "GDK_BACKEND=x11."},
        {"XWayland, learning, nothing to choose", xwayland(RefreshReports::Learning, ""),
         "Timing: button times from the X server's event stamps, which XWayland puts on each event as the "
         "Wayland compositor passes it on; " +
             kLearning +
             " A Wayland compositor sits between the X server (XWayland) and the screen and adds its own "
             "frame."},
        {"Wayland, connecting, stamps being checked",
         wayland(ButtonTimes::WaylandChecking, RefreshReports::Connecting),
         "Timing: button times taken when each event is handled until the first events show whether the "
         "Wayland "
         "compositor's event stamps are on this computer's clock (checking…); " +
             kLearning + kWaylandEnd},
        {"Wayland, learning, stamps on the clock",
         wayland(ButtonTimes::WaylandStamps, RefreshReports::Learning),
         "Timing: button times from the Wayland compositor's event stamps; " + kLearning + kWaylandEnd},
        {"Wayland, no reports, nothing to choose",
         with(wayland(ButtonTimes::WaylandOffClock, RefreshReports::None),
              [](TimingFacts& f) {
                  // On Wayland without reports the line also says that the compositor adds its own
                  // frame. The row for failed reports expects no such addition.
                  f.no_reports_why = "the compositor does not report presentations";
                  // With no reason left, the ending shrinks to "A native Wayland client." without
                  // a dangling comma.
                  f.display_choice_reason.clear();
              }),
         "Timing: button times taken when each event is handled (the Wayland compositor's event stamps are "
         "not "
         "on this computer's clock); the stimulus is drawn at once and timed from that drawing (the "
         "compositor "
         "does not report presentations), and the Wayland compositor adds its own frame. A native Wayland "
         "client."},
        {"Wayland, reports failed",
         with(wayland(ButtonTimes::WaylandStamps, RefreshReports::Failed),
              [](TimingFacts& f) { f.why_failed = "the reports were not on this computer's clock"; }),
         "Timing: button times from the Wayland compositor's event stamps; the stimulus is drawn at once and "
         "timed from that drawing (the reports were not on this computer's clock)." +
             kWaylandEnd},
        {"Wayland, ready, nothing shown yet", wayland(ButtonTimes::WaylandStamps, RefreshReports::Ready),
         "Timing: button times from the Wayland compositor's event stamps; " + kWestonReady +
             " Each trial's presentation column gives the report's flags: a time without hw_clock is the "
             "compositor's estimate, not the display hardware's." +
             kWaylandEnd},
        {"Wayland, an unnamed compositor's direct path",
         with(wayland(ButtonTimes::WaylandStamps, RefreshReports::Ready, "vsync+hw_clock+zero_copy"),
              [](TimingFacts& f) { f.compositor_name.clear(); }),
         "Timing: button times from the Wayland compositor's event stamps; display refresh 60.0 Hz, stimulus "
         "timed by the compositor's report of the frame that showed it, on the raw monotonic clock. The last "
         "stimulus's report (vsync+hw_clock+zero_copy) has its time from the display hardware's clock, tied "
         "to "
         "vertical sync, and went to the screen without a copy (zero_copy)." +
             kWaylandEnd},
        {"Wayland, copied in a window", wayland(ButtonTimes::WaylandStamps, RefreshReports::Ready, "vsync"),
         "Timing: button times from the Wayland compositor's event stamps; " + kWestonReady +
             " The last stimulus's report (vsync) has the compositor's estimate of its time, not the display "
             "hardware's clock, tied to vertical sync, and was copied by the compositor on its way to the "
             "screen; "
             "full screen (F11; Escape leaves it) can give the window the direct path (zero_copy)." +
             kWaylandEnd},
        {"Wayland, copied even in full screen",
         with(wayland(ButtonTimes::WaylandStamps, RefreshReports::Ready, "hw_clock"),
              [](TimingFacts& f) { f.full_screen = true; }),
         "Timing: button times from the Wayland compositor's event stamps; " + kWestonReady +
             " The last stimulus's report (hw_clock) has its time from the display hardware's clock, not "
             "tied to "
             "vertical sync, and was copied by the compositor on its way to the screen, even in full screen "
             "(no "
             "zero_copy)." +
             kWaylandEnd},
        // A flag counts by its whole name, never as part of another.
        {"Wayland, flags that only contain the names",
         with(wayland(ButtonTimes::WaylandStamps, RefreshReports::Ready, "hw_clocks+vsync_off+zero_copying"),
              [](TimingFacts& f) { f.full_screen = true; }),
         "Timing: button times from the Wayland compositor's event stamps; " + kWestonReady +
             " The last stimulus's report (hw_clocks+vsync_off+zero_copying) has the compositor's estimate "
             "of its "
             "time, not the display hardware's clock, not tied to vertical sync, and was copied by the "
             "compositor "
             "on its way to the screen, even in full screen (no zero_copy)." +
             kWaylandEnd},
        // A timing other than the program's own says how it times in its own
        // words, whatever else its facts hold.
        {"a line stated by the timing",
         with(x11(RefreshReports::Ready), [](TimingFacts& f) { f.stated_line = "Timing: by a poll."; }),
         "Timing: by a poll."},
    };
    // The whole line is compared byte for byte, including spaces, punctuation and the "…"
    // character, so any rewording in timing_line() needs the same edit in the table or the shared
    // pieces above.
    for (const LineCase& c : cases) EXPECT_EQ(timing_line(c.facts), c.line) << c.what;
}

// Facts that belong to another display never reach the line.
// What narrows stamps down follows the clause of stamps, on every display
// that has them, and nothing follows a clause of handling times.
TEST(TimingLine, SaysWhatNarrowsTheStampsDown) {
    // Runs from the comma after the stamp clause to the "; " that opens the stimulus clause.
    // Ending on that separator shows that nothing else slips in between.
    const std::string arrival =
        ", each placed within its stamp's millisecond by the moment the event reached a reader of the "
        "program's "
        "own; ";
    struct Case {
        TimingFacts facts;
        // Just the opening is compared, since the stimulus clause is covered by the whole-line
        // test. The rows with handling times also end on "; ", so a refinement wrongly added to
        // them would break the match.
        std::string starts_with;
    };
    // Sets the refinement on a copy, which lets the same base facts be reused without one row
    // touching another.
    const auto refined = [](TimingFacts facts, StampRefinement refinement) {
        facts.refinement = refinement;
        return facts;
    };
    // From here to the end of the test this variable hides the helper function of the same name.
    // Built from x11(), it carries no reason for the display choice, which would come after the
    // compared part anyway.
    TimingFacts xwayland = x11(RefreshReports::Learning);
    xwayland.display = DisplayKind::XWayland;
    xwayland.button_times = ButtonTimes::XWaylandStamps;
    // Gets StampRefinement::Arrival in the table although its times are taken on handling: the
    // refinement must then stay unsaid.
    TimingFacts off_clock = x11(RefreshReports::Learning);
    off_clock.button_times = ButtonTimes::HandledOffClock;
    // The range is a temporary vector; the loop keeps it alive until it ends, so the references to
    // its rows stay valid.
    for (const Case& c : std::vector<Case>{
             {refined(x11(RefreshReports::Learning), StampRefinement::Arrival),
              "Timing: button times from the X server's event stamps" + arrival},
             {refined(xwayland, StampRefinement::Arrival),
              "Timing: button times from the X server's event stamps, which XWayland puts on each event as "
              "the "
              "Wayland compositor passes it on" +
                  arrival},
             {refined(wayland(ButtonTimes::WaylandStamps, RefreshReports::Learning),
                      StampRefinement::FineStamps),
              "Timing: button times from the Wayland compositor's event stamps, to the microsecond by the "
              "compositor's finer stamps of the pointer's events; "},
             {refined(off_clock, StampRefinement::Arrival),
              "Timing: button times taken when each event is handled (the display's clock is not this "
              "computer's); "},
             {refined(wayland(ButtonTimes::WaylandChecking, RefreshReports::Learning),
                      StampRefinement::Arrival),
              "Timing: button times taken when each event is handled until the first events show whether the "
              "Wayland compositor's event stamps are on this computer's clock (checking…); "},
         }) {
        const std::string line = timing_line(c.facts);
        // substr() stops at the end of a shorter line, so a line cut too early fails the
        // comparison instead of throwing. The full line is printed because the mismatch may lie in
        // how the clause goes on.
        EXPECT_EQ(line.substr(0, c.starts_with.size()), c.starts_with) << line;
    }
}

// Compares two results of timing_line() instead of a literal, so this test survives a rewording.
// The plain lines it measures against are pinned word for word in the table test.
TEST(TimingLine, LeavesOutWhatDoesNotApply) {
    TimingFacts facts = x11(RefreshReports::Ready);
    facts.compositor_name = "weston";
    facts.clock_name = "the monotonic clock";
    // Full screen matters to the line where a report shows a copied frame; on X11 with no
    // compositing manager it must change nothing.
    facts.full_screen = true;
    // Both explanations belong to states other than Ready, so text left over from an earlier state
    // must not show.
    facts.why_failed = "stale";
    facts.no_reports_why = "stale";
    facts.display_choice_reason = "chosen by GDK_BACKEND=x11";  // said only through XWayland
    EXPECT_EQ(timing_line(facts), timing_line(x11(RefreshReports::Ready)));
    TimingFacts waiting = wayland(ButtonTimes::WaylandStamps, RefreshReports::Learning);
    // The reference facts hold 60.0 here. Equal lines show that no rate is printed while it is
    // still being learnt, not even as "0.0 Hz".
    waiting.rate_hz = 0;
    // Flags are described once the reports are Ready; during Learning they must stay out.
    waiting.last_presentation = "vsync";
    EXPECT_EQ(timing_line(waiting),
              timing_line(wayland(ButtonTimes::WaylandStamps, RefreshReports::Learning)));
}

}  // namespace
}  // namespace velantis
