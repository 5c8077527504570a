// Real pointer input in a mutter session (scripts/with-mutter.sh), made
// through mutter's RemoteDesktop D-Bus service: mutter adds a virtual pointer
// to its seat and hands the motion and the buttons to the clients as a mouse
// would. Works on the Wayland side and, through the compositor, on XWayland.
//
// Each call returns once mutter has taken the request; mutter hands the
// events to the clients afterwards, in the order they were asked for, so a
// test waits for what it expects to see rather than for the call.
//
// A headless mutter has no pointer until a session makes one: its first
// motion does, and may itself be lost on the way, as the seat learns of the
// new pointer after the motion. The constructor therefore waits, on a Wayland
// connection of its own, until the seat offers the pointer, and only then
// puts it in a known place. A client takes the pointer up when its seat says
// so (wl_pointer); mutter tells it where the pointer is then, and sends it
// every later move.
#pragma once

#include <memory>
#include <string>

namespace velantis::testing {

// Where the pointer is, in the compositor's logical pixels.
struct PointerSpot {
    double x = 0;
    double y = 0;
    bool operator==(const PointerSpot&) const = default;
};

class RemoteDesktopPointer {
  public:
    // Linux input codes of the buttons (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE of <linux/input-event-codes.h>).
    static constexpr int kLeftButton = 0x110;
    static constexpr int kRightButton = 0x111;
    static constexpr int kMiddleButton = 0x112;

    // Opens a connection of its own to the session bus (DBUS_SESSION_BUS_ADDRESS), creates a remote
    // desktop session there and starts it, makes the virtual pointer and waits up to `seat_wait_ms`
    // until the seat of the compositor named by WAYLAND_DISPLAY offers it; then pushes the pointer into
    // the top-left corner of its monitor, (0, 0) with the one virtual monitor of
    // scripts/with-mutter.sh. Throws std::runtime_error saying what failed, with the D-Bus error's
    // text for a refused call.
    explicit RemoteDesktopPointer(int seat_wait_ms = 30'000);
    // Stops the session; mutter removes the virtual pointer. Ending the connection would stop it too.
    ~RemoteDesktopPointer();
    RemoteDesktopPointer(const RemoteDesktopPointer&) = delete;
    RemoteDesktopPointer& operator=(const RemoteDesktopPointer&) = delete;

    // Moves the pointer by (dx, dy) pixels. mutter applies no acceleration to its virtual pointer;
    // it keeps the pointer on the monitor, and position() assumes the move stays there.
    void move_by(double dx, double dy);
    // Pushes the pointer into the top-left corner of the monitor it is on, and counts positions from
    // there: position() is (0, 0) then, the screen's origin with one monitor.
    void home();
    // Moves the pointer to (x, y), by the difference from position().
    void move_to(double x, double y);
    // Where the moves made so far have put the pointer.
    PointerSpot position() const { return position_; }

    // A button (kLeftButton, kRightButton, ...) pressed or let go.
    void press(int button);
    void release(int button);

    // The session's object path, as mutter named it.
    const std::string& session_path() const { return session_path_; }

  private:
    struct Bus;
    std::unique_ptr<Bus> bus_;
    std::string session_path_;
    PointerSpot position_;
};

}  // namespace velantis::testing
