// The ground for timing on Wayland under GNOME's own compositor: a headless
// mutter session with XWayland (scripts/with-mutter.sh). The session offers
// both displays, and the X one is mutter's; mutter offers wp_presentation on
// CLOCK_MONOTONIC and reports the frames of a window through it; real pointer
// input made through mutter's RemoteDesktop service reaches a full-screen GTK
// window on the Wayland backend, with the right buttons, in order, where the
// pointer was moved, stamped on CLOCK_MONOTONIC.
//   mutter_session_tests [GoogleTest options]   (run it under scripts/with-mutter.sh)
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sys/stat.h>
#include <time.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "presentation-time-client-protocol.h"
#include "tests/support/main_loop.h"
#include "tests/support/remote_desktop_pointer.h"
#include "tests/support/session_window.h"

// Toolkit backends last: the X11 headers define macros such as None and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>

namespace velantis::testing {
namespace {

// Generous waits: mutter draws in software and shares two CPUs with
// whatever else runs.
constexpr int kWaitMs = 60'000;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Microseconds of CLOCK_MONOTONIC, the clock mutter stamps input and
// presentations with.
std::int64_t monotonic_us() { return g_get_monotonic_time(); }

// What the X server's window manager calls itself (_NET_WM_NAME of the
// _NET_SUPPORTING_WM_CHECK window), or empty.
std::string window_manager_name(Display* x) {
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom name = XInternAtom(x, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    // The property's items: bytes for format 8, longs (as Xlib hands out) for format 32.
    auto property = [x](Window window, Atom atom, Atom type, int item_size) {
        std::vector<unsigned char> bytes;
        Atom actual_type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, window, atom, 0, 1024, False, type, &actual_type, &format, &count, &left,
                               &data) == Success &&
            data != nullptr) {
            if (actual_type == type) bytes.assign(data, data + count * static_cast<unsigned long>(item_size));
            XFree(data);
        }
        return bytes;
    };
    const std::vector<unsigned char> wm = property(DefaultRootWindow(x), check, XA_WINDOW, sizeof(long));
    if (wm.size() != sizeof(long)) return "";
    long wm_window = 0;
    std::memcpy(&wm_window, wm.data(), sizeof wm_window);
    const std::vector<unsigned char> text = property(static_cast<Window>(wm_window), name, utf8, 1);
    return std::string(text.begin(), text.end());
}

GdkRectangle monitor_geometry() {
    GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
    GdkRectangle geometry{};
    if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &geometry);
    return geometry;
}

// A pointer event as the window got it.
struct SeenEvent {
    GdkEventType type = GDK_NOTHING;
    unsigned button = 0;  // presses and releases only
    double x = 0;
    double y = 0;
    std::uint32_t time_ms = 0;
    std::int64_t handled_us = 0;  // when the window handled it
};

// A window that covers the whole monitor on GTK's Wayland backend and notes
// every pointer event it gets. On Wayland a client never learns where its
// window is; covering the monitor, its coordinates are the screen's.
// GTK hands a window without a child each pointer event twice: the events
// are heard on a widget that fills the window.
class FullScreenWindow {
  public:
    FullScreenWindow() {
        field_.add_events(Gdk::POINTER_MOTION_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK |
                          Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
        field_.signal_event().connect([this](GdkEvent* event) {
            note(event);
            return false;
        });
        window_.add(field_);
        field_.show();
        window_.fullscreen();
        window_.show();
    }
    ~FullScreenWindow() { window_.hide(); }
    // Waits until the window is full screen, at the monitor's size, and has
    // painted itself so; the compositor has all it sent then.
    bool on_screen() {
        const GdkRectangle monitor = monitor_geometry();
        const bool full = run_loop_until(
            [&] {
                const auto gdk_window = window_.get_window();
                return window_.get_mapped() && gdk_window &&
                       (gdk_window->get_state() & Gdk::WINDOW_STATE_FULLSCREEN) &&
                       field_.get_allocated_width() == monitor.width &&
                       field_.get_allocated_height() == monitor.height;
            },
            kWaitMs);
        return full && wait_for_painted_frame(window_, kWaitMs);
    }

    Gtk::Window& window() { return window_; }
    wl_surface* surface() { return gdk_wayland_window_get_wl_surface(window_.get_window()->gobj()); }
    const std::vector<SeenEvent>& events() const { return events_; }

    // The button presses and releases, in the order they came.
    std::vector<SeenEvent> buttons() const {
        std::vector<SeenEvent> seen;
        for (const SeenEvent& e : events_) {
            if (e.type == GDK_BUTTON_PRESS || e.type == GDK_BUTTON_RELEASE) seen.push_back(e);
        }
        return seen;
    }
    // The events heard so far, one a line, for a failure's message.
    std::string story() const {
        std::string text;
        for (const SeenEvent& e : events_) {
            text += "\n  event " + std::to_string(static_cast<int>(e.type)) + " button " +
                    std::to_string(e.button) + " at (" + std::to_string(e.x) + ", " + std::to_string(e.y) +
                    ") stamped " + std::to_string(e.time_ms);
        }
        return text.empty() ? "\n  no events" : text;
    }
    // Where the last event that had a position put the pointer.
    std::optional<PointerSpot> last_spot() const {
        if (events_.empty()) return std::nullopt;
        return PointerSpot{events_.back().x, events_.back().y};
    }

  private:
    void note(GdkEvent* event) {
        SeenEvent seen;
        seen.type = event->type;
        seen.handled_us = monotonic_us();
        switch (event->type) {
            case GDK_MOTION_NOTIFY:
                seen.x = event->motion.x;
                seen.y = event->motion.y;
                seen.time_ms = event->motion.time;
                break;
            case GDK_BUTTON_PRESS:
            case GDK_BUTTON_RELEASE:
                seen.button = event->button.button;
                seen.x = event->button.x;
                seen.y = event->button.y;
                seen.time_ms = event->button.time;
                break;
            case GDK_ENTER_NOTIFY:
            case GDK_LEAVE_NOTIFY:
                seen.x = event->crossing.x;
                seen.y = event->crossing.y;
                seen.time_ms = event->crossing.time;
                break;
            default:
                return;
        }
        events_.push_back(seen);
    }

    Gtk::Window window_;
    Gtk::DrawingArea field_;
    std::vector<SeenEvent> events_;
};

// The compositor's globals, with wp_presentation and the seat bound, on
// GTK's own Wayland connection but on an event queue of their own, so that
// GTK's handling of its events goes on as ever.
class CompositorGlobals {
  public:
    struct Global {
        std::string interface;
        std::uint32_t name = 0;
        std::uint32_t version = 0;
    };
    struct Feedback {
        bool presented = false;
        bool discarded = false;
        std::int64_t presented_us = 0;  // on the presentation clock
        std::uint32_t refresh_ns = 0;
        std::uint64_t sequence = 0;
        std::uint32_t flags = 0;
    };

    CompositorGlobals() : display_(gdk_wayland_display_get_wl_display(gdk_display_get_default())) {
        queue_ = wl_display_create_queue(display_);
        auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_);
        registry_ = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        static const wl_registry_listener listener = {
            [](void* self, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
                static_cast<CompositorGlobals*>(self)->globals_.push_back(Global{interface, name, version});
            },
            [](void*, wl_registry*, std::uint32_t) {},
        };
        wl_registry_add_listener(registry_, &listener, this);
        wl_display_roundtrip_queue(display_, queue_);
        static const wl_seat_listener seat_listener = {
            [](void* self, wl_seat*, std::uint32_t capabilities) {
                static_cast<CompositorGlobals*>(self)->seat_capabilities_ = capabilities;
            },
            [](void*, wl_seat*, const char*) {},
        };
        for (const Global& g : globals_) {
            if (g.interface == wp_presentation_interface.name && presentation_ == nullptr) {
                presentation_ = static_cast<wp_presentation*>(
                    wl_registry_bind(registry_, g.name, &wp_presentation_interface, 1));
            } else if (g.interface == wl_seat_interface.name && seat_ == nullptr) {
                seat_ = static_cast<wl_seat*>(wl_registry_bind(registry_, g.name, &wl_seat_interface, 1));
                wl_seat_add_listener(seat_, &seat_listener, this);
            }
        }
        if (presentation_ != nullptr) {
            static const wp_presentation_listener clock_listener = {
                [](void* self, wp_presentation*, std::uint32_t clock_id) {
                    static_cast<CompositorGlobals*>(self)->clock_id_ = clock_id;
                },
            };
            wp_presentation_add_listener(presentation_, &clock_listener, this);
        }
        // The clock and the seat's capabilities are told as soon as the globals are bound.
        wl_display_roundtrip_queue(display_, queue_);
    }
    ~CompositorGlobals() {
        if (feedback_ != nullptr) wp_presentation_feedback_destroy(feedback_);
        if (presentation_ != nullptr) wp_presentation_destroy(presentation_);
        if (seat_ != nullptr) wl_seat_destroy(seat_);
        wl_registry_destroy(registry_);
        wl_event_queue_destroy(queue_);
    }
    CompositorGlobals(const CompositorGlobals&) = delete;
    CompositorGlobals& operator=(const CompositorGlobals&) = delete;

    const std::vector<Global>& globals() const { return globals_; }
    bool has_presentation() const { return presentation_ != nullptr; }
    std::optional<std::uint32_t> clock_id() const { return clock_id_; }
    // Whether the seat has a pointer now (GTK's event source reads the news in).
    bool seat_has_pointer() {
        wl_display_dispatch_queue_pending(display_, queue_);
        return (seat_capabilities_ & WL_SEAT_CAPABILITY_POINTER) != 0;
    }

    // Asks for a report of the next content the surface commits; forgets
    // any report asked for before.
    void ask_feedback(wl_surface* surface) {
        if (feedback_ != nullptr) wp_presentation_feedback_destroy(feedback_);
        feedback_result_ = Feedback{};
        static const wp_presentation_feedback_listener listener = {
            [](void*, struct wp_presentation_feedback*, wl_output*) {},
            [](void* self, struct wp_presentation_feedback*, std::uint32_t sec_hi, std::uint32_t sec_lo,
               std::uint32_t nsec, std::uint32_t refresh, std::uint32_t seq_hi, std::uint32_t seq_lo,
               std::uint32_t flags) {
                Feedback& f = static_cast<CompositorGlobals*>(self)->feedback_result_;
                const std::int64_t seconds =
                    static_cast<std::int64_t>((static_cast<std::uint64_t>(sec_hi) << 32) | sec_lo);
                f.presented = true;
                f.presented_us = seconds * 1'000'000 + nsec / 1000;
                f.refresh_ns = refresh;
                f.sequence = (static_cast<std::uint64_t>(seq_hi) << 32) | seq_lo;
                f.flags = flags;
            },
            [](void* self, struct wp_presentation_feedback*) {
                static_cast<CompositorGlobals*>(self)->feedback_result_.discarded = true;
            },
        };
        feedback_ = wp_presentation_feedback(presentation_, surface);
        wp_presentation_feedback_add_listener(feedback_, &listener, this);
        wl_display_flush(display_);
    }
    // The report asked for, once it came (GTK's event source reads it in).
    std::optional<Feedback> feedback() {
        wl_display_dispatch_queue_pending(display_, queue_);
        if (!feedback_result_.presented && !feedback_result_.discarded) return std::nullopt;
        return feedback_result_;
    }

  private:
    wl_display* display_;
    wl_event_queue* queue_ = nullptr;
    wl_registry* registry_ = nullptr;
    wp_presentation* presentation_ = nullptr;
    wl_seat* seat_ = nullptr;
    std::uint32_t seat_capabilities_ = 0;
    struct wp_presentation_feedback* feedback_ = nullptr;
    std::vector<Global> globals_;
    std::optional<std::uint32_t> clock_id_;
    Feedback feedback_result_;
};

TEST(MutterSession, OffersWaylandAndItsOwnXWayland) {
    const std::string wayland = environment("WAYLAND_DISPLAY");
    const std::string x_display = environment("DISPLAY");
    ASSERT_FALSE(wayland.empty()) << "WAYLAND_DISPLAY is not set";
    ASSERT_FALSE(x_display.empty()) << "DISPLAY is not set";
    EXPECT_FALSE(environment("XAUTHORITY").empty());
    EXPECT_FALSE(environment("DBUS_SESSION_BUS_ADDRESS").empty());

    // A runtime folder of the session's own, private as a desktop's.
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    struct stat folder {};
    ASSERT_EQ(::stat(runtime.c_str(), &folder), 0) << runtime;
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // GTK is on the compositor itself.
    GdkDisplay* gdk = gdk_display_get_default();
    ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk)) << "GTK did not open the Wayland display";
    EXPECT_EQ(std::string(gdk_display_get_name(gdk)), wayland);

    // The X server is mutter's XWayland, not any X server the tests were
    // started under: its screen is the compositor's monitor, and mutter is
    // its window manager.
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr) << "cannot open the X display " << x_display;
    const GdkRectangle monitor = monitor_geometry();
    EXPECT_EQ(DisplayWidth(x, DefaultScreen(x)), monitor.width);
    EXPECT_EQ(DisplayHeight(x, DefaultScreen(x)), monitor.height);
    const std::string wm = window_manager_name(x);
    std::printf("X display %s, window manager \"%s\", screen %dx%d\n", x_display.c_str(), wm.c_str(),
                DisplayWidth(x, DefaultScreen(x)), DisplayHeight(x, DefaultScreen(x)));
    EXPECT_EQ(wm, "Mutter");
    XCloseDisplay(x);
}

TEST(MutterSession, OffersPresentationTimesOnTheMonotonicClock) {
    FullScreenWindow window;
    ASSERT_TRUE(window.on_screen()) << "the window never painted itself full screen";
    CompositorGlobals compositor;
    std::string names;
    for (const auto& g : compositor.globals()) names += " " + g.interface + "/" + std::to_string(g.version);
    std::printf("globals:%s\n", names.c_str());
    ASSERT_TRUE(compositor.has_presentation()) << "the compositor offers no wp_presentation";
    ASSERT_TRUE(compositor.clock_id().has_value()) << "wp_presentation named no clock";
    EXPECT_EQ(*compositor.clock_id(), static_cast<std::uint32_t>(CLOCK_MONOTONIC));

    // Successive frames of the window, each asked for once the last was
    // reported, each reported as shown.
    GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
    ASSERT_NE(monitor, nullptr);
    const double monitor_refresh_ns = 1e12 / gdk_monitor_get_refresh_rate(monitor);
    std::optional<CompositorGlobals::Feedback> last;
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const std::int64_t asked_us = monotonic_us();
        compositor.ask_feedback(window.surface());
        window.window().queue_draw();
        std::optional<CompositorGlobals::Feedback> report;
        ASSERT_TRUE(run_loop_until([&] { return (report = compositor.feedback()).has_value(); }, kWaitMs))
            << "no report of the frame";
        const std::int64_t heard_us = monotonic_us();
        ASSERT_TRUE(report->presented) << "the frame was discarded";
        std::printf(
            "frame %d presented %+.3f ms after asking, %.3f ms before hearing; refresh %u ns, "
            "sequence %llu, flags 0x%x\n",
            frame, (report->presented_us - asked_us) / 1000.0, (heard_us - report->presented_us) / 1000.0,
            report->refresh_ns, static_cast<unsigned long long>(report->sequence), report->flags);
        // On this machine's monotonic clock: after the frame was asked for,
        // before the report came.
        EXPECT_GE(report->presented_us, asked_us);
        EXPECT_LE(report->presented_us, heard_us);
        // The refresh is the monitor's, as wl_output announced it.
        EXPECT_NEAR(report->refresh_ns, monitor_refresh_ns, monitor_refresh_ns / 100);
        if (last) {
            EXPECT_GT(report->sequence, last->sequence);
            EXPECT_GT(report->presented_us, last->presented_us);
        }
        last = report;
    }
}

// A step of the pointer's way: where it goes, then which button is pressed
// or let go there, and the button GTK must report.
struct PointerStep {
    enum class Move { To, By, Stay } move;
    double x;  // the target for To, the distance for By
    double y;
    int button;  // a RemoteDesktopPointer button code
    bool press;
    unsigned gdk_button;
};

TEST(MutterSession, PointerInputReachesAFullScreenWaylandWindow) {
    FullScreenWindow window;
    ASSERT_TRUE(window.on_screen()) << "the window never painted itself full screen";

    // The headless seat has no pointer until a remote desktop session makes one.
    CompositorGlobals compositor;
    ASSERT_TRUE(run_loop_until([&] { return !compositor.seat_has_pointer(); }, kWaitMs))
        << "the seat has a pointer of its own";
    RemoteDesktopPointer pointer;
    EXPECT_FALSE(pointer.session_path().empty());
    ASSERT_TRUE(run_loop_until([&] { return compositor.seat_has_pointer(); }, kWaitMs))
        << "the seat never got the session's pointer";
    // GTK takes up the new pointer, and mutter tells where it is; a motion
    // made before that would be lost to the window.
    ASSERT_TRUE(run_loop_until([&] { return !window.events().empty(); }, kWaitMs))
        << "the pointer never entered the window";
    // Where the session put it: the corner.
    const SeenEvent& entered = window.events().front();
    EXPECT_EQ(entered.type, GDK_ENTER_NOTIFY);
    EXPECT_EQ(PointerSpot(entered.x, entered.y), PointerSpot{})
        << "entered at (" << entered.x << ", " << entered.y << ")";

    // Whole and fractional moves, to and by; the left button pressed and let
    // go in different places, then the right one.
    const std::vector<PointerStep> steps = {
        {PointerStep::Move::To, 300, 200, RemoteDesktopPointer::kLeftButton, true, 1},
        {PointerStep::Move::To, 640.5, 400.25, RemoteDesktopPointer::kLeftButton, false, 1},
        {PointerStep::Move::By, -40.5, 99.75, RemoteDesktopPointer::kRightButton, true, 3},
        {PointerStep::Move::Stay, 0, 0, RemoteDesktopPointer::kRightButton, false, 3},
    };
    struct Expected {
        GdkEventType type;
        unsigned button;
        PointerSpot spot;
        std::int64_t asked_us;
    };
    std::vector<Expected> expected;
    for (const PointerStep& step : steps) {
        switch (step.move) {
            case PointerStep::Move::To:
                pointer.move_to(step.x, step.y);
                break;
            case PointerStep::Move::By:
                pointer.move_by(step.x, step.y);
                break;
            case PointerStep::Move::Stay:
                break;
        }
        const PointerSpot spot = pointer.position();
        // The window hears the pointer there before anything is pressed.
        ASSERT_TRUE(run_loop_until([&] { return window.last_spot() == spot; }, kWaitMs))
            << "the pointer never reached (" << spot.x << ", " << spot.y
            << "); the window heard:" << window.story();
        const std::size_t before = window.buttons().size();
        const std::int64_t asked_us = monotonic_us();
        if (step.press) {
            pointer.press(step.button);
        } else {
            pointer.release(step.button);
        }
        expected.push_back(
            {step.press ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE, step.gdk_button, spot, asked_us});
        ASSERT_TRUE(run_loop_until([&] { return window.buttons().size() > before; }, kWaitMs))
            << "no button event for step " << expected.size() << "; the window heard:" << window.story();
    }

    const std::vector<SeenEvent> seen = window.buttons();
    ASSERT_EQ(seen.size(), expected.size());
    std::uint32_t previous_ms = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("button event " + std::to_string(i + 1));
        EXPECT_EQ(seen[i].type, expected[i].type);
        EXPECT_EQ(seen[i].button, expected[i].button);
        EXPECT_DOUBLE_EQ(seen[i].x, expected[i].spot.x);
        EXPECT_DOUBLE_EQ(seen[i].y, expected[i].spot.y);
        // Stamped in whole milliseconds of CLOCK_MONOTONIC when mutter took
        // the event: not before it was asked for, not after it was handled.
        EXPECT_NE(seen[i].time_ms, 0u);
        const auto asked_ms = static_cast<std::uint32_t>(expected[i].asked_us / 1000);
        const auto handled_ms = static_cast<std::uint32_t>((seen[i].handled_us + 999) / 1000);
        EXPECT_LE(seen[i].time_ms - asked_ms, handled_ms - asked_ms)
            << "stamped " << seen[i].time_ms << " ms, asked for at " << asked_ms << " ms, handled at "
            << handled_ms << " ms";
        if (i > 0) {
            EXPECT_GE(static_cast<std::int32_t>(seen[i].time_ms - previous_ms), 0) << "stamped earlier";
        }
        previous_ms = seen[i].time_ms;
        std::printf("%s %u at (%.2f, %.2f), stamped %u ms: %+.3f ms after asking, %.3f ms before handling\n",
                    seen[i].type == GDK_BUTTON_PRESS ? "press" : "release", seen[i].button, seen[i].x,
                    seen[i].y, seen[i].time_ms, seen[i].time_ms - expected[i].asked_us / 1000.0,
                    seen[i].handled_us / 1000.0 - seen[i].time_ms);
    }
}

}  // namespace
}  // namespace velantis::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // GTK on the compositor itself, never on XWayland.
    gdk_set_allowed_backends("wayland");
    int gtk_argc = 1;
    if (!gtk_init_check(&gtk_argc, &argv)) {
        std::fprintf(stderr,
                     "cannot open the Wayland display (run the tests under scripts/with-mutter.sh)\n");
        return 1;
    }
    auto app = Gtk::Application::create("org.velantis.MutterSessionTests", Gio::APPLICATION_NON_UNIQUE);
    return RUN_ALL_TESTS();
}
