// Which of the toolkit's backends the window goes on, chosen before the
// display is opened. In a Wayland session whose compositor reports when each
// frame reached the screen (wp_presentation), the program is a Wayland client
// of its own and is timed by those reports; otherwise X11 comes first (an X
// server of its own, or XWayland), then Wayland without reports. GTK's own
// GDK_BACKEND setting (GDK_BACKEND=x11) overrides the choice.
#pragma once

#include <string>

namespace velantis {

// Sets the toolkit's allowed backends; call before the display is opened.
void choose_display_backends();
// Why the backend in force was chosen, as a clause for the About page ("the
// Wayland compositor offers presentation reports"); empty outside a Wayland
// session, where there is nothing to choose.
const std::string& display_choice_reason();

}  // namespace velantis
