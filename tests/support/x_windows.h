// The program's windows as a window manager sees them: found by the process
// that made them, their state and place, closed with WM_DELETE_WINDOW, given
// the keyboard focus; and the CLIPBOARD selection's owner. An X connection of
// its own.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/screen.h"

namespace velantis::testing {

using WindowId = unsigned long;

class XWindows {
  public:
    // Opens the display named by $DISPLAY; throws std::runtime_error when it cannot. Installs an
    // Xlib error handler that records errors instead of ending the process (windows may go away
    // while they are looked at).
    XWindows();
    ~XWindows();
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    // The viewable top-level windows whose _NET_WM_PID is `pid`: the ones transient for another
    // window (dialogs) or the others. `title`, when given, must be the window's title.
    std::vector<WindowId> windows_of(pid_t pid, bool transient,
                                     const std::optional<std::string>& title = std::nullopt) const;
    bool is_maximised(WindowId window) const;
    // Whether the window manager has put the window on the whole screen (_NET_WM_STATE_FULLSCREEN).
    bool is_full_screen(WindowId window) const;
    // The whole screen: the root window's rectangle.
    ScreenRect screen_area() const;
    // The window's inside (without the frame the window manager draws) on the root window; none
    // when the window is gone.
    std::optional<ScreenRect> client_area(WindowId window) const;
    // Where a maximised window's inside lies: the window manager's work area less the frame it
    // puts around this window.
    ScreenRect maximised_client_area(WindowId window) const;

    // Sends WM_DELETE_WINDOW, as a window manager's close button does.
    void request_close(WindowId window) const;
    // Gives the window the keyboard focus; false when the server refused.
    bool focus(WindowId window) const;
    WindowId input_focus() const;

    WindowId clipboard_owner() const;
    // Makes a window of this connection the owner of CLIPBOARD, so that the next owner shows.
    void take_clipboard() const;
    bool owns_clipboard() const { return clipboard_owner() == own_window_; }

  private:
    struct Connection;
    std::unique_ptr<Connection> x_;
    WindowId own_window_ = 0;
};

}  // namespace velantis::testing
