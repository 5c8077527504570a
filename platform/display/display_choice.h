// Which of the toolkit's backends the window goes on, chosen before the
// display is opened. In a Wayland session whose compositor reports when each
// frame reached the screen (wp_presentation), the program is a Wayland client
// of its own and is timed by those reports; otherwise X11 comes first (an X
// server of its own, or XWayland), then Wayland without reports. GTK's own
// GDK_BACKEND setting (GDK_BACKEND=x11) overrides the choice. The choice is a
// value the program hands on to whatever says why it was made.
#pragma once

#include <string>

namespace velantis {

class DisplayChoice {
  public:
    // What the session offered when the choice was made.
    enum class Offer {
        NoSession,    // no Wayland session: X11, nothing to choose
        Forced,       // GDK_BACKEND chose
        Unreachable,  // the Wayland display could not be connected to
        Silent,       // it took the connection and did not answer in time
        Reports,      // the compositor reports frames on this computer's clock
        NoReports,    // the compositor does not report frames
        OtherClock,   // it reports them on another clock
    };

    // Outside a Wayland session: nothing was chosen.
    DisplayChoice() = default;
    // `forced_backend`: GDK_BACKEND's value when it was set (it chose, or
    // outside a Wayland session it narrowed what the toolkit may open).
    explicit DisplayChoice(Offer offer, std::string forced_backend = {})
        : offer_(offer), forced_backend_(std::move(forced_backend)) {}

    [[nodiscard]] Offer offer() const { return offer_; }
    // Why the backend in force was chosen, as a clause for the About page
    // ("chosen because ..."), once the toolkit has opened its display, which
    // may not be the one preferred (no X server to be had, a Wayland display
    // it could not open): `on_wayland` says which it opened. Empty outside a
    // Wayland session, where there is nothing to choose.
    [[nodiscard]] std::string reason(bool on_wayland) const;
    // Why the toolkit found no display to open, for the message the program
    // ends with: `display` and `wayland` are DISPLAY's and WAYLAND_DISPLAY's
    // values (none when unset or empty). GDK_BACKEND is named when it chose.
    [[nodiscard]] std::string why_no_display(const char* display, const char* wayland) const;
    // What to do about it, one sentence.
    [[nodiscard]] std::string what_to_do() const;

  private:
    Offer offer_ = Offer::NoSession;
    std::string forced_backend_;
};

// Sets the toolkit's allowed backends; call before the display is opened.
DisplayChoice choose_display_backends();

}  // namespace velantis
