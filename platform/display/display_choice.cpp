#include "platform/display/display_choice.h"

#include <poll.h>
#include <time.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/display/mono_time.h"
#include "presentation-time-client-protocol.h"

// The toolkit's backends last.
#include <gdk/gdk.h>

namespace velantis {

namespace {

// How long the compositor may take to answer the program's questions at start.
constexpr int kAnswerWaitMs = 2000;

using Offer = DisplayChoice::Offer;

// A round trip that gives up after `wait_ms`: a compositor that hangs does
// not hold the program's start.
bool answered(wl_display* display, int wait_ms) {
    bool done = false;
    static const wl_callback_listener listener = {
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &listener, &done);
    const MonoTime start = monotonic_now();
    while (!done) {
        if (wl_display_flush(display) < 0 && errno != EAGAIN) break;
        if (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) break;
            continue;
        }
        const auto spent_ms = static_cast<long>((monotonic_now() - start) / 1000);
        pollfd readable{wl_display_get_fd(display), POLLIN, 0};
        if (spent_ms >= wait_ms || poll(&readable, 1, static_cast<int>(wait_ms - spent_ms)) <= 0) {
            wl_display_cancel_read(display);
            break;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) break;
    }
    wl_callback_destroy(sync);
    return done;
}

struct Asked {
    wp_presentation* presentation = nullptr;
    std::uint32_t clock = UINT32_MAX;
};

void note_clock(void* data, wp_presentation*, std::uint32_t clock) {
    static_cast<Asked*>(data)->clock = clock;
}

void note_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                 std::uint32_t) {
    auto* asked = static_cast<Asked*>(data);
    if (std::strcmp(interface, wp_presentation_interface.name) != 0 || asked->presentation != nullptr) return;
    asked->presentation =
        static_cast<wp_presentation*>(wl_registry_bind(registry, name, &wp_presentation_interface, 1));
    static const wp_presentation_listener listener = {note_clock};
    wp_presentation_add_listener(asked->presentation, &listener, asked);
}

void note_global_remove(void*, wl_registry*, std::uint32_t) {}

// Whether the session's Wayland compositor offers presentation reports on a
// clock the program can time by (the monotonic clock, or the raw one).
Offer wayland_offer() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return Offer::Unreachable;
    Asked asked;
    static const wl_registry_listener listener = {note_global, note_global_remove};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &asked);
    // The globals, then the clock of the one bound.
    const bool in_time = answered(display, kAnswerWaitMs) && answered(display, kAnswerWaitMs);
    if (asked.presentation != nullptr) wp_presentation_destroy(asked.presentation);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!in_time) return Offer::Silent;
    if (asked.presentation == nullptr) return Offer::NoReports;
    return asked.clock == CLOCK_MONOTONIC || asked.clock == CLOCK_MONOTONIC_RAW ? Offer::Reports
                                                                                : Offer::OtherClock;
}

}  // namespace

DisplayChoice choose_display_backends() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* forced = std::getenv("GDK_BACKEND");
    const std::string forced_backend = forced != nullptr ? forced : "";
    if (wayland == nullptr || *wayland == '\0') {
        gdk_set_allowed_backends("x11,*");
        return DisplayChoice(Offer::NoSession, forced_backend);
    }
    // GTK follows GDK_BACKEND whatever the program allows.
    if (!forced_backend.empty()) return DisplayChoice(Offer::Forced, forced_backend);
    const Offer offer = wayland_offer();
    // A Wayland display that does not answer would hold the toolkit's own
    // connection for ever: it gets X11 alone, and with no X server the
    // program says why and ends.
    gdk_set_allowed_backends(offer == Offer::Reports  ? "wayland,x11,*"
                             : offer == Offer::Silent ? "x11"
                                                      : "x11,*");
    return DisplayChoice(offer);
}

}  // namespace velantis
