// What the benchmark can tell of a compositing manager on its X server:
// whether one runs (it owns the screen's _NET_WM_CM_S selection), and whether
// it has a window draw into an off-screen picture that it copies to the screen
// itself (the window is redirected) or lets the window draw to the screen.
#pragma once

#include <optional>
#include <string>

// Xlib's display type, without Xlib's macros.
struct _XDisplay;

namespace velantis::bench {

class CompositorView {
  public:
    // Opens $DISPLAY; throws std::runtime_error when it cannot.
    CompositorView();
    ~CompositorView();
    CompositorView(const CompositorView&) = delete;
    CompositorView& operator=(const CompositorView&) = delete;

    bool running() const;
    // The class of the compositing manager's window (e.g. "picom"); empty when none runs or it
    // names none.
    std::string name() const;
    // Whether the top-level window that holds `window` (the window manager's frame around it) is
    // redirected: drawn off screen for the compositing manager to copy. None when the server has
    // no Composite extension or the window is gone.
    std::optional<bool> redirected(unsigned long window) const;

  private:
    _XDisplay* display_;
};

}  // namespace velantis::bench
