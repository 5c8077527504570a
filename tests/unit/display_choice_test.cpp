/*
 * Checks the texts that explain the choice of display, using tables of cases that one loop in each
 * test runs through. A DisplayChoice is built from an Offer and, in some rows, a backend name for
 * GDK_BACKEND. reason() then takes which display is in force, and why_no_display() takes the names
 * of the two displays that were tried. What the session offered is thus held in the object while
 * the outcome arrives as an argument, so one choice can be asked about different outcomes.
 */
#include "platform/display/display_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velantis {
namespace {

using Offer = DisplayChoice::Offer;

// Why the display in force was chosen, by what the session offered and
// which display the toolkit then opened.
TEST(DisplayChoice, SaysWhyTheDisplayInForceWasChosen) {
    struct Case {
        DisplayChoice choice;
        // Kept apart from the choice because one offer gives different reasons: Reports with true
        // names the compositor's frame reports, with false it says the toolkit could not open the
        // Wayland display.
        bool on_wayland;
        std::string reason;
    };
    // Shared by NoReports, OtherClock and Unreachable when the display in force is Wayland after
    // all.
    const std::string no_x_server = "chosen because no X server (XWayland) could be opened";
    const std::vector<Case> cases = {
        {DisplayChoice(), false, ""},
        {DisplayChoice(Offer::NoSession), true, ""},
        {DisplayChoice(Offer::Forced, "x11"), false, "chosen by GDK_BACKEND=x11"},
        {DisplayChoice(Offer::Forced, "wayland"), true, "chosen by GDK_BACKEND=wayland"},
        {DisplayChoice(Offer::Reports), true,
         "chosen because the Wayland compositor reports when each frame reached the screen"},
        {DisplayChoice(Offer::Reports), false,
         "chosen because the toolkit could not open the Wayland display"},
        {DisplayChoice(Offer::NoReports), false,
         "chosen because the Wayland compositor does not report when frames reached the screen"},
        {DisplayChoice(Offer::NoReports), true, no_x_server},
        {DisplayChoice(Offer::OtherClock), false,
         "chosen because the Wayland compositor reports frames on a clock that is not this computer's "
         "monotonic "
         "clock"},
        {DisplayChoice(Offer::OtherClock), true, no_x_server},
        {DisplayChoice(Offer::Unreachable), false, "chosen because the Wayland display could not be reached"},
        {DisplayChoice(Offer::Unreachable), true, no_x_server},
        {DisplayChoice(Offer::Silent), false, "chosen because the Wayland display did not answer"},
        {DisplayChoice(Offer::NoSession, "x11"), false, ""},  // GDK_BACKEND outside a Wayland session
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.choice.reason(c.on_wayland), c.reason)
            << "offer " << static_cast<int>(c.choice.offer()) << (c.on_wayland ? " on Wayland" : " on X11");
    }
}

// Why no display could be opened names what kept the toolkit from each: the
// X server, the Wayland display (one that never answered is told apart), and
// GDK_BACKEND when it narrowed the backends; the advice follows the cause.
TEST(DisplayChoice, SaysWhyNoDisplayCouldBeOpenedAndWhatToDo) {
    struct Case {
        DisplayChoice choice;
        // Null and empty text read the same here: both give "DISPLAY is not set".
        const char* display;
        // With null or empty text the expected message leaves Wayland out; otherwise its part
        // follows the X server's after "; ".
        const char* wayland;
        std::string why;
        std::string what_to_do;
    };
    const std::string desktop =
        "Start Velantis from a desktop session, or set DISPLAY to a running X server.";
    const std::string backend =
        "Unset GDK_BACKEND to let Velantis choose, or set it to a backend this session has (x11 or wayland).";
    // Comes before the causes when a backend was named, even with NoSession, and those rows expect
    // the backend advice instead of the desktop one.
    const std::string narrowed =
        "GDK_BACKEND=x11 lets the toolkit use only the backends it names, and none of them opened a "
        "display; ";
    const std::vector<Case> cases = {
        {DisplayChoice(), nullptr, nullptr, "DISPLAY is not set", desktop},
        {DisplayChoice(), "", "", "DISPLAY is not set", desktop},
        {DisplayChoice(), ":987", nullptr, "cannot open the display \":987\"", desktop},
        {DisplayChoice(Offer::Unreachable), ":987", "wl-9",
         "cannot open the display \":987\"; cannot open the Wayland display \"wl-9\"", desktop},
        {DisplayChoice(Offer::Silent), nullptr, "/run/wl-9",
         "DISPLAY is not set; the Wayland display \"/run/wl-9\" took the connection but did not answer "
         "within 2 s",
         desktop},
        {DisplayChoice(Offer::Forced, "x11"), nullptr, "wayland-0",
         narrowed + "DISPLAY is not set; cannot open the Wayland display \"wayland-0\"", backend},
        {DisplayChoice(Offer::NoSession, "x11"), ":987", nullptr,
         narrowed + "cannot open the display \":987\"", backend},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.choice.why_no_display(c.display, c.wayland), c.why);
        // Takes no display names, so the advice depends on the choice alone: an unset DISPLAY and
        // one that cannot be opened give the same text.
        EXPECT_EQ(c.choice.what_to_do(), c.what_to_do);
    }
}

}  // namespace
}  // namespace velantis
