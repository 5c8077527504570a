// Real X input for tests, the benchmark and the soak: pointer motion, buttons
// and keys made through the XTest extension, on an X connection of its own,
// so that the events reach every client exactly as a mouse and a keyboard
// would make them. Needs only Xlib and XTest; no toolkit.
#pragma once

#include <memory>

#include "tests/support/monotonic_clock.h"

namespace velantis::testing {

struct PointerPosition {
    int x = 0;
    int y = 0;
    bool operator==(const PointerPosition&) const = default;
};

class XInput {
  public:
    // Opens the display named by $DISPLAY. Throws std::runtime_error saying what is missing when
    // DISPLAY is not set, the display cannot be opened or its server has no XTest extension.
    XInput();
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    // Moves the pointer to (x, y) of the root window and returns once the server has moved it, so
    // that every client has been sent the crossings and the motion before any later event.
    void move_pointer(int x, int y);
    // Where the server has the pointer now.
    PointerPosition pointer_position();

    // A button press or release (1 left, 2 middle, 3 right). Each returns the moment just before
    // the event was handed to the server; the request is flushed but not waited for, so that the
    // caller is free again at once.
    Micros press(unsigned button);
    Micros release(unsigned button);

    // A key by its keysym (the XK_ names of <X11/keysym.h>), down or up, flushed. Throws
    // std::runtime_error when the keyboard map has no key for the keysym.
    void key(unsigned long keysym, bool down);
    // The key pressed and released, with the modifier (XK_Control_L, XK_Alt_L, ...) held around
    // it when one is given.
    void tap_key(unsigned long keysym, unsigned long modifier_keysym = 0);

    // How many buttons the server's pointer has.
    int pointer_button_count();

    // Hands every request made so far to the server.
    void flush();
    // Waits until the server has handled every request made so far.
    void sync();

  private:
    struct Connection;
    std::unique_ptr<Connection> x_;
};

}  // namespace velantis::testing
