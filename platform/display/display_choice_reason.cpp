// The words for a display choice, apart from the probing that makes it: no
// display, no toolkit.
#include "platform/display/display_choice.h"

namespace velantis {

// Where X11 was put first (NoReports, OtherClock, Unreachable), being on Wayland means that X11
// failed. With Reports the order was the reverse, so there it is the X11 case that tells of a
// failure.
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
        case Offer::Silent:
            // Does not look at on_wayland, because after this offer X11 was the only backend
            // allowed.
            return "chosen because the Wayland display did not answer";
    }
    // Reached only by a value outside the enumeration; each enumerator returns above.
    return {};
}

namespace {

bool set(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

std::string DisplayChoice::why_no_display(const char* display, const char* wayland) const {
    std::string why;
    // Tests the text and not Offer::Forced, since a NoSession choice can carry a GDK_BACKEND value
    // too.
    if (!forced_backend_.empty()) {
        why = "GDK_BACKEND=" + forced_backend_ +
              " lets the toolkit use only the backends it names, and none of "
              "them opened a display; ";
    }
    why += set(display) ? "cannot open the display \"" + std::string(display) + "\"" : "DISPLAY is not set";
    // Comes before the plain Wayland case, which would otherwise claim that the connection failed.
    // The 2 s is fixed text and does not follow kAnswerWaitMs in display_choice.cpp.
    if (offer_ == Offer::Silent) {
        // A null pointer must not reach std::string, so an unset name shows as empty quotes.
        why += "; the Wayland display \"" + std::string(set(wayland) ? wayland : "") +
               "\" took the connection but did not answer within 2 s";
    } else if (set(wayland)) {
        why += "; cannot open the Wayland display \"" + std::string(wayland) + "\"";
    }
    return why;
}

// Branches on the same test as why_no_display, so the advice about GDK_BACKEND appears exactly
// when the message names it.
std::string DisplayChoice::what_to_do() const {
    if (!forced_backend_.empty()) {
        return "Unset GDK_BACKEND to let Velantis choose, or set it to a backend this session has (x11 or "
               "wayland).";
    }
    return "Start Velantis from a desktop session, or set DISPLAY to a running X server.";
}

}  // namespace velantis
