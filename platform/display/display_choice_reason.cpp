// The words for a display choice, apart from the probing that makes it: no
// display, no toolkit.
#include "platform/display/display_choice.h"

namespace velantis {

std::string DisplayChoice::reason(bool on_wayland) const {
    switch (offer_) {
        case Offer::NoSession:
            return {};
        case Offer::Forced:
            return "chosen by GDK_BACKEND=" + forced_backend_;
        case Offer::Reports:
            return on_wayland
                       ? "chosen because the Wayland compositor reports when each frame reached the screen"
                       : "chosen because the toolkit could not open the Wayland display";
        case Offer::NoReports:
            return on_wayland
                       ? "chosen because no X server (XWayland) could be opened"
                       : "chosen because the Wayland compositor does not report when frames reached the "
                         "screen";
        case Offer::OtherClock:
            return on_wayland ? "chosen because no X server (XWayland) could be opened"
                              : "chosen because the Wayland compositor reports frames on a clock that is not "
                                "this computer's monotonic clock";
        case Offer::Unreachable:
            return on_wayland ? "chosen because no X server (XWayland) could be opened"
                              : "chosen because the Wayland display could not be reached";
    }
    return {};
}

}  // namespace velantis
