/*
 * Works on the toolkit's side of the presentation: it sets up the connection, turns calls into
 * state for the worker to act on, and hands results back. A picture passes from load(), which
 * fills a place, to present_at(), which enters a commit in the schedule, and flush() then wakes
 * the worker through wake_fd. Results return through completions and notify_fd, and
 * take_completions() collects them and starts the take-down of a picture that was shown. Both
 * threads use the schedule, places and completions, so they are touched here only under the mutex.
 */
#include "platform/display/wayland_present_refresh.h"

#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/display/wayland_present_connection.h"

// The toolkit's backend last.
#include <gdk/gdkwayland.h>

namespace velantis {

using Connection = WaylandPresentRefresh::Connection;

std::unique_ptr<WaylandPresentRefresh> WaylandPresentRefresh::connect(Gtk::Window& window,
                                                                      std::string& why_not) {
    const auto gdk_display = window.get_display();
    const auto gdk_window = window.get_window();
    // A window that is not realized has no GdkWindow yet, so it ends with a null parent and leaves
    // by the same exit as a window on another backend.
    wl_surface* parent = gdk_window && GDK_IS_WAYLAND_WINDOW(gdk_window->gobj())
                             ? gdk_wayland_window_get_wl_surface(gdk_window->gobj())
                             : nullptr;
    if (!gdk_display || !GDK_IS_WAYLAND_DISPLAY(gdk_display->gobj()) || parent == nullptr) {
        why_not = "the window is not on a Wayland display";
        return nullptr;
    }
    auto c = std::make_unique<Connection>();
    c->window = &window;
    c->parent = parent;
    c->display = gdk_wayland_display_get_wl_display(gdk_display->gobj());
    c->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    c->notify_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (c->wake_fd < 0 || c->notify_fd < 0) {
        why_not = std::string("cannot make an event descriptor: ") + std::strerror(errno);
        return nullptr;
    }
    c->queue = wl_display_create_queue(c->display);
    // A new proxy inherits the queue of the proxy that made it. Creating the registry through a
    // wrapper puts its events on the private queue from the start, while the display itself stays
    // on the toolkit's queue.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(c->display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), c->queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    c->listen(registry, gdk_window_get_frame_clock(gdk_window->gobj()));
    {
        // A hidden window's surface is destroyed; a new one comes when it is
        // shown again (followed at the toolkit's next paint).
        c->unmapped = window.signal_unmap().connect([connection = c.get()] {
            std::lock_guard lock(connection->mutex);
            connection->parent = nullptr;
        });
    }
    wl_display_flush(c->display);
    // Started last, since run() uses the descriptors, queue and listeners made above. Finished is
    // set and orphaned is read under one lock, so the worker and the destructor agree on which of
    // them deletes the connection.
    c->worker = std::thread([connection = c.get()] {
        connection->run();
        bool orphaned = false;
        {
            std::lock_guard lock(connection->mutex);
            connection->finished = true;
            orphaned = connection->orphaned;
        }
        connection->finished_changed.notify_all();
        if (orphaned) delete connection;
    });
    return std::unique_ptr<WaylandPresentRefresh>(new WaylandPresentRefresh(std::move(c)));
}

WaylandPresentRefresh::WaylandPresentRefresh(std::unique_ptr<Connection> connection)
    : wl_(std::move(connection)) {}

// The handlers go before the frame clock is released, so no paint can call into a connection that
// is ending. After that, ownership depends on the wait: a worker that finishes within 300 ms is
// joined and the connection deleted here, otherwise the worker deletes it when run() returns.
WaylandPresentRefresh::~WaylandPresentRefresh() {
    Connection* c = wl_.release();
    if (c->before_paint != 0) g_signal_handler_disconnect(c->frame_clock, c->before_paint);
    if (c->after_paint != 0) g_signal_handler_disconnect(c->frame_clock, c->after_paint);
    c->unmapped.disconnect();
    if (c->frame_clock != nullptr) g_object_unref(c->frame_clock);
    std::unique_lock lock(c->mutex);
    c->stopping = true;
    signal_eventfd(c->wake_fd);
    // The worker may wait for the toolkit's thread to read the display,
    // which it does only in its main loop: it is not waited for long.
    if (c->finished_changed.wait_for(lock, std::chrono::milliseconds(300), [c] { return c->finished; })) {
        lock.unlock();
        c->worker.join();
        delete c;
    } else {
        c->orphaned = true;
        c->worker.detach();
    }
}

int WaylandPresentRefresh::fd() const { return wl_->notify_fd; }

std::uint32_t WaylandPresentRefresh::notify_at(std::uint64_t) {
    // Refreshes are reported as frames are painted, one probe after another:
    // one report for each refresh asked for.
    return notify_next();
}

// Reads next_serial without advancing it; in present_at() the number is taken as well.
std::uint32_t WaylandPresentRefresh::notify_next() {
    std::lock_guard lock(wl_->mutex);
    wl_->schedule.probe_asked();
    return wl_->next_serial;
}

// A picture that comes before the connection is ready is dropped. The new buffer is made before
// the old one is touched, so when that fails the place keeps its earlier picture.
void WaylandPresentRefresh::load(int place, const Cairo::RefPtr<Cairo::ImageSurface>& picture) {
    if (place < 0 || place >= kPlaces || !picture) return;
    std::lock_guard lock(wl_->mutex);
    if (!wl_->ready) return;
    Connection::Buffer* fresh = wl_->make_buffer(picture);
    if (fresh == nullptr) return;
    Connection::Buffer* old = wl_->places[place];
    wl_->places[place] = fresh;
    if (old != nullptr) {
        old->retired = true;
        wl_->release_buffer(old);
    }
}

// Every call uses up a serial, even one that cannot be scheduled: an empty or invalid place gets
// its completion at once, so the caller is not left waiting for a report.
std::uint32_t WaylandPresentRefresh::present_at(int place, int x, int y, std::uint64_t msc,
                                                MonoTime not_before) {
    std::lock_guard lock(wl_->mutex);
    const std::uint32_t serial = wl_->next_serial++;
    Connection::Buffer* buffer = place >= 0 && place < kPlaces ? wl_->places[place] : nullptr;
    if (buffer == nullptr || !wl_->ready) {
        wl_->completions.push_back(PresentCompletion{serial, true, true, {}, {}});
        signal_eventfd(wl_->notify_fd);
        return serial;
    }
    wl_->follow_toolkit_surface();
    if (x != wl_->x || y != wl_->y) {
        // The position goes with the toolkit's next commit, long before the
        // picture's.
        wl_->x = x;
        wl_->y = y;
        if (wl_->subsurface != nullptr) wl_subsurface_set_position(wl_->subsurface, x, y);
        wl_->schedule.position_set();
        wl_->queue_toolkit_frame();
    }
    // The refresh number becomes an expected time and that becomes the moment to commit, with
    // not_before passed along as the caller's bound.
    const MonoTime at = wl_->frames.commit_at(wl_->frames.expected_at(msc), not_before);
    const std::optional<WaylandCommitSchedule::Commit> replaced =
        wl_->schedule.ask({serial, buffer->id, msc, at, not_before});
    if (replaced) {
        wl_->completions.push_back(PresentCompletion{replaced->serial, true, true, {}, {}});
        wl_->completions.push_back(PresentCompletion{serial, true, true, {}, {}});
        // The schedule names buffers by id, so the replaced one is looked up in the pool before it
        // is released.
        wl_->release_buffer(wl_->pool.find_id(replaced->buffer));
        signal_eventfd(wl_->notify_fd);
    }
    return serial;
}

bool WaylandPresentRefresh::flush() {
    signal_eventfd(wl_->wake_fd);
    return !broken();
}

// Reads the atomic flag and libwayland's own error state, so it needs no mutex. The display is the
// toolkit's, so a protocol error raised by either side counts.
bool WaylandPresentRefresh::broken() const { return wl_->broken || wl_display_get_error(wl_->display) != 0; }

// The descriptor is drained before the completions are taken. A completion added in between is
// taken now and costs one empty wake-up later; draining afterwards could wipe out its signal and
// leave it lying in the list.
std::vector<PresentCompletion> WaylandPresentRefresh::take_completions() {
    drain_eventfd(wl_->notify_fd);
    std::lock_guard lock(wl_->mutex);
    std::vector<PresentCompletion> taken = std::exchange(wl_->completions, {});
    if (std::exchange(wl_->toolkit_frame_wanted, false)) wl_->queue_toolkit_frame();
    const bool shown = std::any_of(taken.begin(), taken.end(),
                                   [](const PresentCompletion& c) { return c.of_picture && !c.skipped; });
    // With the blank buffer attached there is nothing to take down. A single shown picture among
    // the completions is enough to ask for the toolkit's frame, and so is an earlier frame that
    // was discarded.
    if ((shown || wl_->take_down_rearm) && wl_->attached != wl_->blank) {
        // The toolkit draws the same in its next frame; once that frame is
        // on the screen, the picture's surface goes.
        wl_->take_down_rearm = false;
        wl_->take_down_wanted = true;
        wl_->take_down_for = wl_->picture_generation;
        wl_->queue_toolkit_frame();
    }
    return taken;
}

// Uses the same commit_at() as present_at(), so the forecast follows the rule by which commits are
// really scheduled; the interval plays no part.
MonoTime WaylandPresentRefresh::taken_at(MonoTime expected_at, MonoTime not_before, double) const {
    std::lock_guard lock(wl_->mutex);
    return wl_->frames.commit_at(expected_at, not_before);
}

std::string WaylandPresentRefresh::compositor_name() const {
    std::lock_guard lock(wl_->mutex);
    return wl_->compositor_name;
}

std::string WaylandPresentRefresh::clock_name() const {
    std::lock_guard lock(wl_->mutex);
    return wl_->clock_name;
}

bool WaylandPresentRefresh::ready() const {
    std::lock_guard lock(wl_->mutex);
    return wl_->ready && wl_->on_screen;
}

std::string WaylandPresentRefresh::problem() const {
    std::lock_guard lock(wl_->mutex);
    return wl_->problem;
}

}  // namespace velantis
