/*
 * Reserves a strip at the bottom of the screen by mapping a dock window with strut properties,
 * then polls the root window until the work area is shorter by that strip. The constructor does
 * this in a fixed order and either finishes or releases what it opened, so a constructed panel
 * holds an open connection and a mapped window until the destructor runs.
 */
#include "bench/desktop_panel.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "tests/support/monotonic_clock.h"

// X11 last: its headers define macros such as None, Status and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velantis::bench {

namespace {

// The height of the first desktop's work area; 0 when the window manager names none.
long work_area_height(Display* display) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long height = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False),
                           0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        // Xlib returns format 32 items as an array of long, whatever the size of long. Each
        // desktop has x, y, width and height, so index 3 is the first desktop's height.
        if (format == 32 && count >= 4) height = reinterpret_cast<const long*>(data)[3];
        XFree(data);
    }
    return height;
}

}  // namespace

DesktopPanel::DesktopPanel(int height) : display_(XOpenDisplay(nullptr)), height_(height) {
    if (display_ == nullptr) throw std::runtime_error("Cannot open the X display (is DISPLAY set?)");
    const int screen = DefaultScreen(display_);
    const int width = DisplayWidth(display_, screen);
    const int screen_height = DisplayHeight(display_, screen);
    window_ =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, screen_height - height,
                            static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0x303030);
    const auto atom = [this](const char* name) { return XInternAtom(display_, name, False); };
    // The type and struts are set before the window is mapped, so that the window manager finds
    // them when it first handles it.
    const Atom dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    XChangeProperty(display_, window_, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock), 1);
    // left, right, top, bottom, then the start and end of each: the bottom strip, the whole width.
    const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
    // On a screen 1920 wide with a height of 32, the fourth value is 32 and the last 1919, because
    // the end is inclusive.
    XChangeProperty(display_, window_, atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 12);
    // The older property takes just the first four values of the same array.
    XChangeProperty(display_, window_, atom("_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 4);
    XStoreName(display_, window_, "velantis benchmark panel");
    XMapWindow(display_, window_);
    XSync(display_, False);
    // The match is exact: a screen 1080 high and a panel of 32 need a work area of 1048, so
    // another reserved strip would end in the timeout.
    const auto shrunk = testing::poll_until(
        [this, screen_height] { return work_area_height(display_) == screen_height - height_; },
        std::chrono::seconds(5), std::chrono::milliseconds(10));
    if (!shrunk) {
        // The destructor does not run when the constructor throws, so the window and connection
        // are released here.
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
        throw std::runtime_error("The window manager did not leave the panel's strip out of its work area");
    }
}

DesktopPanel::~DesktopPanel() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

}  // namespace velantis::bench
