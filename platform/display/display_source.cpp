#include "platform/display/display_source.h"

#include <optional>

#include "platform/display/event_clock.h"
#include "platform/display/mono_time.h"
#include "platform/gtk_util.h"

// The toolkit's backends last: the X11 headers define macros such as Status.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace velantis {

namespace {

bool x_server_has_extension(const Glib::RefPtr<Gdk::Display>& display, const char* name) {
    int opcode = 0;
    int first_event = 0;
    int first_error = 0;
    return XQueryExtension(gdk_x11_display_get_xdisplay(display->gobj()), name, &opcode, &first_event,
                           &first_error) != 0;
}

// Newer XWayland servers say so with an extension of their own; every one
// names its outputs XWAYLAND0, XWAYLAND1, ..., and GTK calls its monitors by
// them.
bool on_xwayland(const Glib::RefPtr<Gdk::Display>& display) {
    if (x_server_has_extension(display, "XWAYLAND")) return true;
    for (int i = 0; i < display->get_n_monitors(); ++i) {
        const auto monitor = display->get_monitor(i);
        if (monitor && monitor->get_model().raw().rfind("XWAYLAND", 0) == 0) return true;
    }
    return false;
}

// The X server's time, asked with a round trip.
std::optional<std::uint32_t> x_server_time(Gtk::Window& window) {
    auto gdk_window = window.get_window();
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window->gobj())) return std::nullopt;
    return gdk_x11_get_server_time(gdk_window->gobj());
}

}  // namespace

ExaminedDisplay examine_display(Gtk::Window& window) {
    const auto display = window.get_display();
    ExaminedDisplay source;
    if (display && GDK_IS_WAYLAND_DISPLAY(display->gobj())) {
        source.kind = DisplayKind::Wayland;
        return source;
    }
    if (!display || !GDK_IS_X11_DISPLAY(display->gobj())) return source;
    source.kind = on_xwayland(display) ? DisplayKind::XWayland : DisplayKind::X11;
    const MonoTime before = monotonic_now();
    const std::optional<std::uint32_t> server = x_server_time(window);
    const MonoTime after = monotonic_now();
    source.event_stamps = server && server_clock_agrees(before, *server, after);
    return source;
}

std::unique_ptr<XPresentRefresh> connect_refresh_reports(Gtk::Window& window, std::string& why_not) {
    const auto gdk_window = window.get_window();
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window->gobj())) {
        why_not = "the window is not on an X display";
        return nullptr;
    }
    return XPresentRefresh::connect(gdk_display_get_name(window.get_display()->gobj()),
                                    static_cast<std::uint32_t>(gdk_x11_window_get_xid(gdk_window->gobj())),
                                    why_not);
}

}  // namespace velantis
