/*
 * Finds a program's windows on the X server, reads their state and geometry, and asks for closing,
 * focus and the clipboard. The queries go through one connection, whose helpers turn window
 * properties and the window tree into plain vectors and optionals. A window may vanish between two
 * requests, so failed reads come back as empty results, and protocol errors are recorded instead
 * of ending the process. The last recorded error is shared state, which focus clears and then
 * reads.
 */
#include "tests/support/x_windows.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/x_connection.h"

// X11 last: its headers define macros such as None, Status and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velantis::testing {

namespace {

// Xlib reports protocol errors through a handler that ends the process by default; a window that
// went away between two requests is no reason to end a test.
int g_last_x_error = 0;
// Xlib calls this while it reads replies and events, so an error shows up in g_last_x_error only
// after a later round trip such as XSync.
int record_x_error(Display*, XErrorEvent* event) {
    g_last_x_error = event->error_code;
    return 0;
}

}  // namespace

// Holds the display, the atoms looked up once at the start, and the helpers that free what Xlib
// allocates.
struct XWindows::Connection {
    Display* display = nullptr;
    Window root = 0;
    Atom wm_protocols = 0;
    Atom wm_delete_window = 0;
    Atom net_wm_name = 0;
    Atom net_wm_pid = 0;
    Atom net_wm_state = 0;
    Atom maximized_vert = 0;
    Atom maximized_horz = 0;
    Atom full_screen = 0;
    Atom net_workarea = 0;
    Atom net_frame_extents = 0;
    Atom utf8_string = 0;
    Atom clipboard = 0;

    Connection() {
        display = open_x_connection(nullptr);
        if (display == nullptr) throw std::runtime_error("Cannot open the X display (is DISPLAY set?)");
        // Xlib keeps one error handler for the whole process, so this one also receives the errors
        // of other connections.
        XSetErrorHandler(record_x_error);
        root = DefaultRootWindow(display);
        // False lets the server create an atom that does not exist yet, so a name nobody has used
        // still gets a valid atom and simply matches no property.
        const auto atom = [this](const char* name) { return XInternAtom(display, name, False); };
        wm_protocols = atom("WM_PROTOCOLS");
        wm_delete_window = atom("WM_DELETE_WINDOW");
        net_wm_name = atom("_NET_WM_NAME");
        net_wm_pid = atom("_NET_WM_PID");
        net_wm_state = atom("_NET_WM_STATE");
        maximized_vert = atom("_NET_WM_STATE_MAXIMIZED_VERT");
        maximized_horz = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        full_screen = atom("_NET_WM_STATE_FULLSCREEN");
        net_workarea = atom("_NET_WORKAREA");
        net_frame_extents = atom("_NET_FRAME_EXTENTS");
        utf8_string = atom("UTF8_STRING");
        clipboard = atom("CLIPBOARD");
    }
    ~Connection() { XCloseDisplay(display); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The items of a window property of 32-bit format (CARDINAL, ATOM, WINDOW).
    std::vector<unsigned long> long_property(Window window, Atom property, Atom type) const {
        Atom actual_type = 0;
        int actual_format = 0;
        unsigned long count = 0;
        unsigned long bytes_after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> items;
        // Reads from the start, at most 1024 units of 32 bits. A missing property leaves the
        // format at 0, so the result is empty, just as for a failed request.
        if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type, &actual_format,
                               &count, &bytes_after, &data) == Success &&
            data != nullptr) {
            if (actual_format == 32) {
                // Xlib hands over 32-bit items as C longs, which take 64 bits each on 64-bit
                // Linux; reading them as 32-bit integers would split every value in two.
                const auto* values = reinterpret_cast<const unsigned long*>(data);
                items.assign(values, values + count);
            }
            XFree(data);
        }
        return items;
    }

    // Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME through XFetchName. Empty
    // optional when the window has neither.
    std::optional<std::string> title(Window window) const {
        Atom actual_type = 0;
        int actual_format = 0;
        unsigned long count = 0;
        unsigned long bytes_after = 0;
        unsigned char* data = nullptr;
        std::optional<std::string> text;
        if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8_string, &actual_type,
                               &actual_format, &count, &bytes_after, &data) == Success &&
            data != nullptr) {
            // The length comes from count, so a zero byte within the title does not cut it short.
            if (actual_format == 8) text = std::string(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        if (text) return text;
        char* name = nullptr;
        if (XFetchName(display, window, &name) != 0 && name != nullptr) {
            text = std::string(name);
            XFree(name);
        }
        return text;
    }

    // Direct children only, from the bottom of the stack to the top. Empty when there are none or
    // the window is gone.
    std::vector<Window> children(Window window) const {
        Window root_return = 0;
        Window parent_return = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree(display, window, &root_return, &parent_return, &list, &count) != 0 &&
            list != nullptr) {
            result.assign(list, list + count);
            XFree(list);
        }
        return result;
    }
};

XWindows::XWindows() : x_(std::make_unique<Connection>()) {
    // This window is never mapped; it exists to be the owner of the clipboard in take_clipboard.
    own_window_ = XCreateSimpleWindow(x_->display, x_->root, 0, 0, 1, 1, 0, 0, 0);
    XSync(x_->display, False);
}

// The body runs before the members are destroyed, so the connection is still open here.
XWindows::~XWindows() { XDestroyWindow(x_->display, own_window_); }

// Lists the viewable windows whose _NET_WM_PID is pid and whose transient state equals the flag,
// narrowed to an exact title when one is given.
std::vector<WindowId> XWindows::windows_of(pid_t pid, bool transient,
                                           const std::optional<std::string>& title) const {
    std::vector<WindowId> found;
    const auto consider = [&](Window window) {
        XWindowAttributes attributes{};
        // The window may have gone since the tree was read; it is then passed over.
        if (XGetWindowAttributes(x_->display, window, &attributes) == 0) return;
        // Viewable means that the window and all its ancestors are mapped, so a window inside an
        // unmapped frame is left out.
        if (attributes.map_state != IsViewable) return;
        const std::vector<unsigned long> owner_pid = x_->long_property(window, x_->net_wm_pid, XA_CARDINAL);
        if (owner_pid.empty() || static_cast<pid_t>(owner_pid.front()) != pid) return;
        Window owner = 0;
        // A hint that names no window counts as not transient.
        const bool is_transient = XGetTransientForHint(x_->display, window, &owner) != 0 && owner != 0;
        if (is_transient != transient) return;
        // Compares two optionals, so a window without a title never matches a requested one.
        if (title && x_->title(window) != title) return;
        found.push_back(window);
    };
    // Top-level windows are children of the root, or of the frame the window manager put around them.
    for (const Window top : x_->children(x_->root)) {
        // Looks two levels deep, which covers both cases; windows nested deeper are not
        // considered.
        consider(top);
        for (const Window child : x_->children(top)) consider(child);
    }
    return found;
}

bool XWindows::is_maximised(WindowId window) const {
    const std::vector<unsigned long> state = x_->long_property(window, x_->net_wm_state, XA_ATOM);
    const auto has = [&state](Atom atom) {
        return std::find(state.begin(), state.end(), atom) != state.end();
    };
    // Maximised in one direction alone does not count.
    return has(x_->maximized_vert) && has(x_->maximized_horz);
}

bool XWindows::is_full_screen(WindowId window) const {
    const std::vector<unsigned long> state = x_->long_property(window, x_->net_wm_state, XA_ATOM);
    return std::find(state.begin(), state.end(), x_->full_screen) != state.end();
}

ScreenRect XWindows::screen_area() const {
    return ScreenRect{0, 0, DisplayWidth(x_->display, DefaultScreen(x_->display)),
                      DisplayHeight(x_->display, DefaultScreen(x_->display))};
}

// A window's own x and y are relative to its parent, perhaps a frame, so its corner (0, 0) is
// translated to root coordinates instead. None when the window is gone.
std::optional<ScreenRect> XWindows::client_area(WindowId window) const {
    XWindowAttributes attributes{};
    Window child = 0;
    ScreenRect area;
    if (XGetWindowAttributes(x_->display, window, &attributes) == 0 ||
        XTranslateCoordinates(x_->display, window, x_->root, 0, 0, &area.x, &area.y, &child) == 0) {
        return std::nullopt;
    }
    area.width = attributes.width;
    area.height = attributes.height;
    return area;
}

// Works out where the client area should lie once maximised, without looking at where it is now. A
// work area of 0, 30, 1920, 1050 and a frame of 1, 1, 25, 1 give 1, 55, 1918, 1024.
ScreenRect XWindows::maximised_client_area(WindowId window) const {
    ScreenRect area = screen_area();
    // The work area of the first desktop: x, y, width, height.
    const std::vector<unsigned long> work = x_->long_property(x_->root, x_->net_workarea, XA_CARDINAL);
    // The property holds four numbers per desktop, so more than four are normal. Without it the
    // whole screen is taken.
    if (work.size() >= 4) {
        area = ScreenRect{static_cast<int>(work[0]), static_cast<int>(work[1]), static_cast<int>(work[2]),
                          static_cast<int>(work[3])};
    }
    // The frame: left, right, top, bottom.
    const std::vector<unsigned long> frame = x_->long_property(window, x_->net_frame_extents, XA_CARDINAL);
    // A window without this property is treated as having no frame.
    if (frame.size() == 4) {
        area.x += static_cast<int>(frame[0]);
        area.y += static_cast<int>(frame[2]);
        area.width -= static_cast<int>(frame[0] + frame[1]);
        area.height -= static_cast<int>(frame[2] + frame[3]);
    }
    return area;
}

// Asks the program to close the window, as a window manager does for its close button. Returns
// once the server has handled the request, which says nothing about whether the window has closed.
void XWindows::request_close(WindowId window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x_->wm_protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x_->wm_delete_window);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window.
    XSendEvent(x_->display, window, False, NoEventMask, &event);
    XSync(x_->display, False);
}

bool XWindows::focus(WindowId window) const {
    // Clears errors left by earlier requests. XSetInputFocus has no reply, so the XSync below
    // brings in its error, for instance for a window that is not viewable, before the check.
    g_last_x_error = 0;
    XSetInputFocus(x_->display, window, RevertToParent, CurrentTime);
    XSync(x_->display, False);
    return g_last_x_error == 0;
}

WindowId XWindows::input_focus() const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x_->display, &focus, &revert);
    // Can also be None or PointerRoot, which are not windows.
    return focus;
}

// 0 when nobody owns the clipboard.
WindowId XWindows::clipboard_owner() const { return XGetSelectionOwner(x_->display, x_->clipboard); }

void XWindows::take_clipboard() const {
    XSetSelectionOwner(x_->display, x_->clipboard, own_window_, CurrentTime);
    XSync(x_->display, False);
    // Setting the owner reports no failure by itself, so ownership is asked for afterwards. Once
    // it is held here, a copy made by another client shows as a change of owner.
    if (!owns_clipboard()) throw std::runtime_error("Could not take the clipboard before the copy");
}

}  // namespace velantis::testing
