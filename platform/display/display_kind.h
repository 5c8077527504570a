// Which kind of display the window is on, as far as the timing cares: it
// decides which event stamps and refresh reports there are to time by.
#pragma once

namespace velantis {

enum class DisplayKind {
    X11,       // an X server of its own
    XWayland,  // the X server of a Wayland session
    Wayland,   // Wayland without X11
    Other,     // neither: no stamps or reports to time by
};

}  // namespace velantis
