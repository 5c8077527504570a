// Which display the window is on and what the program can time by there: an
// X server (and whether it is XWayland, the X server of a Wayland session),
// Wayland without X11, or neither; whether the X server's event stamps lie on
// this computer's monotonic clock; and a connection of the program's own to
// the display's refresh reports for the window.
#pragma once

#include <gtkmm/window.h>

#include <memory>
#include <string>

#include "platform/display/display_kind.h"
#include "platform/display/x_present_refresh.h"

namespace velantis {

struct ExaminedDisplay {
    DisplayKind kind = DisplayKind::Other;
    // The X server's event stamps are on the program's clock (checked with a
    // round trip).
    bool event_stamps = false;
};

// Looks at the display of `window`, which must be on screen.
ExaminedDisplay examine_display(Gtk::Window& window);

// A connection of the program's own to the refresh reports of `window` on an
// X display; none, with `why_not` saying why, when there can be none.
std::unique_ptr<XPresentRefresh> connect_refresh_reports(Gtk::Window& window, std::string& why_not);

}  // namespace velantis
