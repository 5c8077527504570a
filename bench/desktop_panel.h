// A panel along the bottom edge of the screen, as desktops have: a dock
// window of the benchmark's own that reserves its strip of the screen, so
// that a maximised window leaves the strip free and covers less than the whole
// screen. A compositing manager that hands the screen to a window covering it
// all (picom with --unredir-if-possible) then composites a maximised window
// and hands the screen only to a full-screen one, as on a desktop with a panel.
#pragma once

// Xlib's display type, without Xlib's macros.
struct _XDisplay;

namespace velantis::bench {

class DesktopPanel {
  public:
    // Maps a dock window `height` pixels high across the bottom of the screen of $DISPLAY and waits
    // until the window manager has taken the strip off its work area. Throws std::runtime_error
    // when it cannot open the display or the work area does not shrink.
    explicit DesktopPanel(int height = 32);
    ~DesktopPanel();
    DesktopPanel(const DesktopPanel&) = delete;
    DesktopPanel& operator=(const DesktopPanel&) = delete;

    int height() const { return height_; }

  private:
    _XDisplay* display_;
    unsigned long window_ = 0;
    int height_;
};

}  // namespace velantis::bench
