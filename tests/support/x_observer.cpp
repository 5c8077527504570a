#include "tests/support/x_observer.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/support/x_connection.h"

// X11 last: its headers define macros such as None, Status and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>

namespace velantis::testing {

namespace {

timespec timespec_of(Micros t) {
    return timespec{static_cast<time_t>(t / 1'000'000), static_cast<long>((t % 1'000'000) * 1000)};
}

}  // namespace

struct XObserver::Connection {
    struct Damaged {
        XRectangle area{};
        std::uint32_t server_ms = 0;
        Micros arrival = 0;
    };

    Display* display = nullptr;
    Window root = 0;
    Window clock_window = 0;
    Atom clock_atom = 0;
    int damage_event_base = 0;
    Damage damage = 0;
    int xi_opcode = 0;

    Micros last_read = 0;  // when the events now in Xlib's queue were read off the connection
    std::vector<Damaged> damaged;
    std::size_t damaged_checked = 0;
    std::vector<ServerButtonEvent> buttons;
    std::optional<std::uint32_t> property_time;

    Connection() {
        display = open_x_connection(nullptr);
        if (display == nullptr) throw std::runtime_error("Cannot open the X display (is DISPLAY set?)");
        try {
            set_up();
        } catch (...) {
            XCloseDisplay(display);
            throw;
        }
    }
    ~Connection() {
        XDamageDestroy(display, damage);
        XDestroyWindow(display, clock_window);
        XCloseDisplay(display);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void set_up() {
        root = DefaultRootWindow(display);
        int event_base = 0;
        int error_base = 0;
        if (!XDamageQueryExtension(display, &damage_event_base, &error_base)) {
            throw std::runtime_error("The X server has no DAMAGE extension");
        }
        if (!XQueryExtension(display, "XInputExtension", &xi_opcode, &event_base, &error_base)) {
            throw std::runtime_error("The X server has no X Input extension");
        }
        int xi_major = 2;
        int xi_minor = 2;
        if (XIQueryVersion(display, &xi_major, &xi_minor) != Success) {
            throw std::runtime_error("The X server's X Input extension is older than 2.2");
        }
        // Every drawing on the screen is a drawing in the root window or one of its inferiors; the
        // raw rectangles come one report per drawing, stamped, with nothing to acknowledge.
        damage = XDamageCreate(display, root, XDamageReportRawRectangles);
        // Raw button events reach every client that asks, with the same stamp the server gives
        // the button events it sends to the program.
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
        XISelectEvents(display, root, &mask, 1);
        // A window of our own whose property changes tell the server's time.
        clock_window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, clock_window, PropertyChangeMask);
        clock_atom = XInternAtom(display, "VELANTIS_BENCH_CLOCK", False);
        XSync(display, False);
    }

    void handle(XEvent& event) {
        if (event.type == damage_event_base + XDamageNotify) {
            const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
            damaged.push_back(Damaged{notify.area, static_cast<std::uint32_t>(notify.timestamp), last_read});
        } else if (event.type == GenericEvent && event.xcookie.extension == xi_opcode &&
                   XGetEventData(display, &event.xcookie)) {
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            if (raw->evtype == XI_RawButtonPress || raw->evtype == XI_RawButtonRelease) {
                buttons.push_back(ServerButtonEvent{static_cast<unsigned>(raw->detail),
                                                    raw->evtype == XI_RawButtonPress,
                                                    static_cast<std::uint32_t>(raw->time)});
            }
            XFreeEventData(display, &event.xcookie);
        } else if (event.type == PropertyNotify && event.xproperty.window == clock_window) {
            property_time = static_cast<std::uint32_t>(event.xproperty.time);
        }
    }
};

XObserver::XObserver() : x_(std::make_unique<Connection>()) {}

XObserver::~XObserver() = default;

void XObserver::handle_queued() {
    while (XEventsQueued(x_->display, QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(x_->display, &event);
        x_->handle(event);
    }
}

void XObserver::read_available(bool block, Micros deadline) {
    if (block) {
        pollfd pfd{ConnectionNumber(x_->display), POLLIN, 0};
        const Micros left = deadline - now_us();
        if (left > 0) {
            const timespec timeout = timespec_of(left);
            const int ready = ::ppoll(&pfd, 1, &timeout, nullptr);
            if (ready < 0 && errno != EINTR) {
                throw std::runtime_error(std::string("Cannot wait for the X connection: ") +
                                         std::strerror(errno));
            }
        }
    }
    // The queue is empty here, so this reads what the connection holds, without waiting.
    const Micros read_at = now_us();
    XEventsQueued(x_->display, QueuedAfterReading);
    x_->last_read = read_at;
    handle_queued();
}

bool XObserver::server_clock_agrees(int tolerance_ms, Micros* round_trip_us) {
    handle_queued();
    x_->property_time.reset();
    const Micros before = now_us();
    XChangeProperty(x_->display, x_->clock_window, x_->clock_atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(x_->display);
    const Micros give_up = before + 2'000'000;
    while (!x_->property_time && now_us() < give_up) {
        // Xlib reads what has arrived while it writes a request, when the server has much to say (a
        // compositing manager's drawing is reported here too): that is handled before any wait.
        handle_queued();
        if (!x_->property_time) read_available(true, give_up);
    }
    const Micros after = now_us();
    if (round_trip_us != nullptr) *round_trip_us = after - before;
    if (!x_->property_time) throw std::runtime_error("The X server did not report the property change");
    const Micros server = server_ms_start_us(*x_->property_time, before);
    // The server's millisecond began before `after` and ended after `before`.
    return server >= before - 1000 - tolerance_ms * 1000 && server <= after + tolerance_ms * 1000;
}

Micros XObserver::round_trip() {
    const Micros before = now_us();
    XSync(x_->display, False);
    return now_us() - before;
}

void XObserver::start_afresh() {
    // Input made on the other connection is handled, and its raw events are on their way here, before
    // this connection's round trip comes back.
    input_.sync();
    XSync(x_->display, False);
    handle_queued();
    x_->damaged.clear();
    x_->damaged_checked = 0;
    x_->buttons.clear();
}

std::optional<DamageSeen> XObserver::wait_for_damage(int x, int y, Micros since, Micros deadline,
                                                     const std::function<bool()>& confirm) {
    handle_queued();
    for (;;) {
        while (x_->damaged_checked < x_->damaged.size()) {
            const Connection::Damaged& d = x_->damaged[x_->damaged_checked++];
            if (d.arrival < since) continue;
            const bool covers =
                x >= d.area.x && x < d.area.x + d.area.width && y >= d.area.y && y < d.area.y + d.area.height;
            if (covers && confirm()) return DamageSeen{d.arrival, d.server_ms};
        }
        if (now_us() >= deadline) return std::nullopt;
        read_available(true, deadline);
    }
}

std::vector<ServerButtonEvent> XObserver::take_button_events() {
    input_.sync();
    XSync(x_->display, False);
    handle_queued();
    std::vector<ServerButtonEvent> events;
    events.swap(x_->buttons);
    return events;
}

}  // namespace velantis::testing
