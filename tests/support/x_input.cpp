/*
 * Turns calls into XTest requests on one X connection, which the object opens when built and
 * closes when destroyed. Button and key calls only flush, so they return before the server need
 * have acted; move_pointer and sync wait for the server. Keys are given as keysyms and looked up
 * in the keyboard map before any event is made.
 */
#include "tests/support/x_input.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/support/x_connection.h"

// X11 last: its headers define macros such as None, Status and Bool.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace velantis::testing {

// Owns the display. Once the constructor has succeeded, display is non-null and its server has
// XTest, so the methods use it without further checks.
struct XInput::Connection {
    Display* display = nullptr;

    Connection() {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') {
            throw std::runtime_error("DISPLAY is not set: X input needs an X server (run under Xvfb)");
        }
        display = open_x_connection(name);
        if (display == nullptr) throw std::runtime_error(std::string("Cannot open the X display ") + name);
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
            // A constructor that throws gets no destructor call, so the display is closed here.
            // The message can still use name, which belongs to the environment.
            XCloseDisplay(display);
            throw std::runtime_error(std::string("The X server on ") + name + " has no XTest extension");
        }
    }
    ~Connection() { XCloseDisplay(display); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    KeyCode keycode(unsigned long keysym) const {
        const KeyCode code = XKeysymToKeycode(display, static_cast<KeySym>(keysym));
        // Xlib answers 0 for a keysym that no key produces.
        if (code == 0) {
            throw std::runtime_error("The keyboard map has no key for keysym " + std::to_string(keysym));
        }
        return code;
    }
};

XInput::XInput() : x_(std::make_unique<Connection>()) {}

XInput::~XInput() = default;

void XInput::move_pointer(int x, int y) {
    // Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(x_->display, -1, x, y, CurrentTime);
    XSync(x_->display, False);
}

PointerPosition XInput::pointer_position() {
    Window root = 0;
    Window child = 0;
    PointerPosition position;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    XQueryPointer(x_->display, DefaultRootWindow(x_->display), &root, &child, &position.x, &position.y,
                  &window_x, &window_y, &mask);
    return position;
}

Micros XInput::press(unsigned button) {
    // Read before the request is made, so the server cannot have handled the event earlier than
    // the returned time.
    const Micros now = now_us();
    XTestFakeButtonEvent(x_->display, button, True, CurrentTime);
    XFlush(x_->display);
    return now;
}

Micros XInput::release(unsigned button) {
    const Micros now = now_us();
    XTestFakeButtonEvent(x_->display, button, False, CurrentTime);
    XFlush(x_->display);
    return now;
}

void XInput::key(unsigned long keysym, bool down) {
    // The lookup throws before the request is made, so an unknown keysym sends nothing.
    XTestFakeKeyEvent(x_->display, x_->keycode(keysym), down ? True : False, CurrentTime);
    XFlush(x_->display);
}

void XInput::tap_key(unsigned long keysym, unsigned long modifier_keysym) {
    // Both keys are looked up before any goes down, so that a missing one leaves nothing held.
    const KeyCode code = x_->keycode(keysym);
    const KeyCode modifier = modifier_keysym != 0 ? x_->keycode(modifier_keysym) : 0;
    if (modifier != 0) XTestFakeKeyEvent(x_->display, modifier, True, CurrentTime);
    XTestFakeKeyEvent(x_->display, code, True, CurrentTime);
    XTestFakeKeyEvent(x_->display, code, False, CurrentTime);
    // The modifier goes up last, so that both the press and the release of the key happen while it
    // is held.
    if (modifier != 0) XTestFakeKeyEvent(x_->display, modifier, False, CurrentTime);
    XFlush(x_->display);
}

int XInput::pointer_button_count() {
    unsigned char map[256];
    // The result is the number of buttons; the mapping itself is not used.
    return XGetPointerMapping(x_->display, map, sizeof map);
}

void XInput::flush() { XFlush(x_->display); }

void XInput::sync() { XSync(x_->display, False); }

}  // namespace velantis::testing
