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
        bool on_wayland;
        std::string reason;
    };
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.choice.reason(c.on_wayland), c.reason)
            << "offer " << static_cast<int>(c.choice.offer()) << (c.on_wayland ? " on Wayland" : " on X11");
    }
}

}  // namespace
}  // namespace velantis
