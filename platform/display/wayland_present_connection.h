// The Wayland presentation's connection: the compositor's globals bound on
// an event queue of the program's own, the picture's subsurface, and the
// worker thread that reads the reports and makes the commits when the
// schedule says. Shared by the presentation's public side
// (wayland_present_refresh.cpp) and the worker's (wayland_present_connection.cpp);
// nothing else includes it.
#pragma once

#include <gdk/gdk.h>
#include <gtkmm/window.h>
#include <wayland-client.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/compositor_frames.h"
#include "platform/display/wayland_buffer_pool.h"
#include "platform/display/wayland_commit_schedule.h"
#include "platform/display/wayland_present_refresh.h"

struct wp_presentation;
struct wp_presentation_feedback;

namespace velantis {

void signal_eventfd(int fd);
void drain_eventfd(int fd);

struct WaylandPresentRefresh::Connection {
    using Buffer = WaylandBufferPool::Buffer;
    // A presentation report asked for.
    struct Feedback {
        Connection* owner = nullptr;
        struct wp_presentation_feedback* proxy = nullptr;
        std::uint32_t serial = 0;
        enum class Of { Picture, Probe, ToolkitFrame } of = Of::Probe;
        std::uint64_t generation = 0;  // of the picture shown, for a toolkit frame
        std::uint64_t msc = 0;         // the refresh a picture was meant for
        MonoTime due = 0;              // and when it was due
    };

    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_subcompositor* subcompositor = nullptr;
    wl_shm* shm = nullptr;
    wp_presentation* presentation = nullptr;
    std::uint32_t clock_id = UINT32_MAX;
    std::string compositor_name;
    std::string clock_name;
    std::string problem;     // why the reports cannot be had
    bool ready = false;      // set up
    bool on_screen = false;  // a frame of the picture's surface was presented
    bool toolkit_frame_wanted = false;

    Gtk::Window* window = nullptr;
    wl_surface* parent = nullptr;  // the toolkit's surface of the window
    wl_surface* surface = nullptr;
    wl_subsurface* subsurface = nullptr;
    int x = 0;
    int y = 0;
    GdkFrameClock* frame_clock = nullptr;
    gulong before_paint = 0;
    gulong after_paint = 0;
    sigc::connection unmapped;

    int wake_fd = -1;    // the worker's: something to do
    int notify_fd = -1;  // the main loop's: reports arrived
    std::thread worker;

    mutable std::mutex mutex;  // everything below
    bool stopping = false;
    WaylandBufferPool pool;
    Buffer* blank = nullptr;
    Buffer* places[kPlaces] = {};
    Buffer* attached = nullptr;
    WaylandCommitSchedule schedule;
    std::vector<Feedback*> in_flight;
    std::uint32_t next_serial = 1;
    CompositorFrames frames;
    std::vector<PresentCompletion> completions;
    // The pictures shown and the take-down after the toolkit's frame.
    std::uint64_t picture_generation = 0;
    bool take_down_wanted = false;    // ask for the toolkit frame's report at its next paint
    std::uint64_t take_down_for = 0;  // the picture generation that frame covers
    bool take_down_rearm = false;     // that frame's report said discarded: ask again
    std::atomic<bool> broken{false};
    // The worker's end: when the toolkit's thread holds a prepared read of
    // the display, the worker's read waits for it; a connection given up
    // then is ended by its worker (orphaned).
    bool finished = false;
    bool orphaned = false;
    std::condition_variable finished_changed;

    ~Connection();

    // Makes the registry's listener hear the globals, and the frame clock's
    // the toolkit's paints.
    void listen(wl_registry* registry_on_queue, GdkFrameClock* clock);
    MonoTime to_program_clock(std::uint64_t seconds, std::uint32_t nanoseconds) const;
    Buffer* make_buffer(const Cairo::RefPtr<Cairo::ImageSurface>& picture);
    void release_buffer(Buffer* buffer);
    void forget(Feedback* feedback);
    void ask_report(Feedback* feedback, wl_surface* of);
    void commit_locked(Buffer* buffer, Feedback* feedback);
    bool set_up();
    bool fail_setup(std::string why);
    void place_on(wl_surface* on);
    void follow_toolkit_surface();
    void run();
    void commit_due(MonoTime now);
    void take_down_if_still_shown(std::uint64_t generation);
    void queue_toolkit_frame() const;
};

}  // namespace velantis
