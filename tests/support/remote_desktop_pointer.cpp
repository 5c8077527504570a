#include "tests/support/remote_desktop_pointer.h"

#include <giomm/dbusaddress.h>
#include <giomm/dbusconnection.h>
#include <giomm/init.h>
#include <glibmm/variant.h>
#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace velantis::testing {
namespace {

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kServicePath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
// Far enough to reach the corner from anywhere on any monitor.
constexpr double kToTheCorner = -1'000'000;

// The arguments of a call, as the tuple D-Bus wants.
Glib::VariantContainerBase arguments(const std::vector<Glib::VariantBase>& values) {
    return Glib::VariantContainerBase::create_tuple(values);
}

// Waits until the seat of the compositor named by WAYLAND_DISPLAY offers a pointer, on a connection
// of its own; throws std::runtime_error when it cannot ask or the time runs out.
void wait_for_seat_pointer(int timeout_ms) {
    struct Seat {
        wl_seat* seat = nullptr;
        std::uint32_t capabilities = 0;
    } seen;
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        throw std::runtime_error(
            "cannot connect to the Wayland compositor (WAYLAND_DISPLAY) to see its seat");
    }
    static const wl_seat_listener seat_listener = {
        [](void* data, wl_seat*, std::uint32_t capabilities) {
            static_cast<Seat*>(data)->capabilities = capabilities;
        },
        [](void*, wl_seat*, const char*) {},
    };
    static const wl_registry_listener registry_listener = {
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
            auto* s = static_cast<Seat*>(data);
            if (s->seat != nullptr || std::strcmp(interface, wl_seat_interface.name) != 0) return;
            s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            wl_seat_add_listener(s->seat, &seat_listener, data);
        },
        [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &seen);
    // The globals, then the seat's first capabilities.
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    std::string problem;
    if (seen.seat == nullptr) problem = "the Wayland compositor offers no seat";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (problem.empty() && (seen.capabilities & WL_SEAT_CAPABILITY_POINTER) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            problem = "the compositor's seat did not offer the remote desktop pointer within " +
                      std::to_string(timeout_ms) + " ms";
            break;
        }
        while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
        wl_display_flush(display);
        pollfd readable{wl_display_get_fd(display), POLLIN, 0};
        // A signal ends the wait early; the loop waits again for the time left.
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()) + 1);
        if (ready > 0) {
            if (wl_display_read_events(display) != 0) problem = "the Wayland connection broke";
        } else {
            wl_display_cancel_read(display);
            if (ready < 0 && errno != EINTR) {
                problem = std::string("cannot wait for the seat: ") + std::strerror(errno);
            }
        }
        wl_display_dispatch_pending(display);
    }
    if (seen.seat != nullptr) wl_seat_destroy(seen.seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!problem.empty()) throw std::runtime_error(problem);
}

}  // namespace

struct RemoteDesktopPointer::Bus {
    Glib::RefPtr<Gio::DBus::Connection> connection;

    // Calls METHOD on OBJECT; throws std::runtime_error naming what was asked, with mutter's answer.
    Glib::VariantContainerBase call(const std::string& object, const std::string& interface,
                                    const std::string& method, const Glib::VariantContainerBase& args) {
        try {
            return connection->call_sync(object, interface, method, args, kService);
        } catch (const Glib::Error& error) {
            throw std::runtime_error(interface + "." + method + " failed: " + error.what());
        }
    }
};

RemoteDesktopPointer::RemoteDesktopPointer(int seat_wait_ms) : bus_(std::make_unique<Bus>()) {
    Gio::init();
    // A connection of this object's own: mutter ends the session when it closes, whatever else
    // the program does with the bus.
    // The address through GIO itself: giomm's wrapper of this call does not
    // free the string it is given.
    GError* address_error = nullptr;
    gchar* bus_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &address_error);
    if (bus_address == nullptr) {
        const std::string why = address_error != nullptr ? address_error->message : "no address";
        g_clear_error(&address_error);
        throw std::runtime_error("cannot connect to the session bus: " + why);
    }
    const std::string address = bus_address;
    g_free(bus_address);
    try {
        bus_->connection = Gio::DBus::Connection::create_for_address_sync(
            address, Gio::DBus::CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                         Gio::DBus::CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    } catch (const Glib::Error& error) {
        throw std::runtime_error("cannot connect to the session bus: " + error.what());
    }
    const Glib::VariantContainerBase created =
        bus_->call(kServicePath, kService, "CreateSession", Glib::VariantContainerBase());
    Glib::VariantBase path;
    created.get_child(path, 0);
    if (!path.is_of_type(Glib::VariantType("o"))) {
        throw std::runtime_error("org.gnome.Mutter.RemoteDesktop.CreateSession answered " + created.print());
    }
    session_path_ = g_variant_get_string(path.gobj(), nullptr);
    bus_->call(session_path_, kSessionInterface, "Start", Glib::VariantContainerBase());
    // mutter makes the virtual pointer with its first motion, which may be lost: the seat takes the
    // pointer after the motion was made. Once the seat has it, the pointer goes to a known place.
    move_by(0, 0);
    wait_for_seat_pointer(seat_wait_ms);
    home();
}

RemoteDesktopPointer::~RemoteDesktopPointer() {
    try {
        bus_->call(session_path_, kSessionInterface, "Stop", Glib::VariantContainerBase());
    } catch (const std::exception&) {
        // Closing the connection below ends the session all the same.
    }
    try {
        bus_->connection->close_sync();
    } catch (const Glib::Error&) {
        // Already closed by the other side: nothing is left to end.
    }
}

void RemoteDesktopPointer::move_by(double dx, double dy) {
    bus_->call(session_path_, kSessionInterface, "NotifyPointerMotionRelative",
               arguments({Glib::Variant<double>::create(dx), Glib::Variant<double>::create(dy)}));
    position_.x += dx;
    position_.y += dy;
}

void RemoteDesktopPointer::home() {
    // mutter keeps the pointer on the monitor it is on.
    move_by(kToTheCorner, kToTheCorner);
    position_ = PointerSpot{};
}

void RemoteDesktopPointer::move_to(double x, double y) { move_by(x - position_.x, y - position_.y); }

void RemoteDesktopPointer::press(int button) {
    bus_->call(session_path_, kSessionInterface, "NotifyPointerButton",
               arguments({Glib::Variant<gint32>::create(button), Glib::Variant<bool>::create(true)}));
}

void RemoteDesktopPointer::release(int button) {
    bus_->call(session_path_, kSessionInterface, "NotifyPointerButton",
               arguments({Glib::Variant<gint32>::create(button), Glib::Variant<bool>::create(false)}));
}

}  // namespace velantis::testing
