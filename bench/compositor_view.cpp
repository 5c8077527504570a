#include "bench/compositor_view.h"

#include <stdexcept>
#include <string>

// X11 last: its headers define macros such as None, Status and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace velantis::bench {

namespace {

int g_error_code = 0;
int note_error(Display*, XErrorEvent* event) {
    g_error_code = event->error_code;
    return 0;
}

Window selection_owner(Display* display) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False));
}

}  // namespace

CompositorView::CompositorView() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("Cannot open the X display (is DISPLAY set?)");
}

CompositorView::~CompositorView() { XCloseDisplay(display_); }

bool CompositorView::running() const { return selection_owner(display_) != 0; }

std::string CompositorView::name() const {
    const Window owner = selection_owner(display_);
    if (owner == 0) return {};
    XClassHint hint{};
    std::string name;
    const auto old_handler = XSetErrorHandler(note_error);
    if (XGetClassHint(display_, owner, &hint) != 0) {
        if (hint.res_class != nullptr) name = hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XSync(display_, False);
    XSetErrorHandler(old_handler);
    return name;
}

std::optional<bool> CompositorView::redirected(unsigned long window) const {
    int event_base = 0;
    int error_base = 0;
    if (!XCompositeQueryExtension(display_, &event_base, &error_base)) return std::nullopt;
    // Errors of this connection are noted here for the moment, not left to the handler in place.
    XSync(display_, False);
    const auto old_handler = XSetErrorHandler(note_error);
    g_error_code = 0;
    // Up to the child of the root window: the window manager's frame.
    Window top = window;
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, top, &root, &parent, &children, &count) == 0) break;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == 0) break;
        top = parent;
    }
    std::optional<bool> result;
    if (g_error_code == 0) {
        // Only a redirected window has an off-screen picture to name; any other gives BadMatch.
        const Pixmap picture = XCompositeNameWindowPixmap(display_, top);
        XSync(display_, False);
        if (g_error_code == 0) {
            XFreePixmap(display_, picture);
            result = true;
        } else if (g_error_code == BadMatch) {
            result = false;
        }
    }
    XSync(display_, False);
    XSetErrorHandler(old_handler);
    return result;
}

}  // namespace velantis::bench
