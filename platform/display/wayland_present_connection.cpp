#include "platform/display/wayland_present_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "presentation-time-client-protocol.h"

// The toolkit's backend last.
#include <gdk/gdkwayland.h>

namespace velantis {

void signal_eventfd(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

void drain_eventfd(int fd) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
}

namespace {

// The program at the other end of the compositor's socket.
std::string peer_program(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0) return {};
    std::ifstream comm("/proc/" + std::to_string(peer.pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

using Connection = WaylandPresentRefresh::Connection;

// Listeners: they run on the worker thread, which dispatches the queue.
void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
    auto* c = static_cast<Connection*>(data);
    const std::string_view which = interface;
    if (which == wl_compositor_interface.name) {
        // Damage in buffer pixels needs version 4.
        if (version >= 4) {
            c->compositor =
                static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        }
    } else if (which == wl_subcompositor_interface.name) {
        c->subcompositor =
            static_cast<wl_subcompositor*>(wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
    } else if (which == wl_shm_interface.name) {
        c->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (which == wp_presentation_interface.name) {
        c->presentation =
            static_cast<wp_presentation*>(wl_registry_bind(registry, name, &wp_presentation_interface, 1));
        static const wp_presentation_listener listener = {
            [](void* data, wp_presentation*, std::uint32_t clock) {
                static_cast<Connection*>(data)->clock_id = clock;
            },
        };
        wp_presentation_add_listener(c->presentation, &listener, c);
    }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

void on_buffer_release(void* data, wl_buffer* buffer) {
    auto* c = static_cast<Connection*>(data);
    std::lock_guard lock(c->mutex);
    if (WaylandBufferPool::Buffer* b = c->pool.find(buffer)) {
        b->busy = false;
        c->release_buffer(b);
    }
}

const wl_buffer_listener kBufferListener = {on_buffer_release};

void on_sync_output(void*, struct wp_presentation_feedback*, wl_output*) {}

void on_presented(void* data, struct wp_presentation_feedback*, std::uint32_t seconds_high,
                  std::uint32_t seconds_low, std::uint32_t nanoseconds, std::uint32_t refresh_ns,
                  std::uint32_t counter_high, std::uint32_t counter_low, std::uint32_t flags) {
    auto* f = static_cast<Connection::Feedback*>(data);
    Connection* c = f->owner;
    const MonoTime presented =
        c->to_program_clock((static_cast<std::uint64_t>(seconds_high) << 32) | seconds_low, nanoseconds);
    const std::uint64_t counter = (static_cast<std::uint64_t>(counter_high) << 32) | counter_low;
    std::uint64_t take_down = 0;
    {
        std::lock_guard lock(c->mutex);
        if (f->of == Connection::Feedback::Of::ToolkitFrame) {
            take_down = f->generation;
        } else {
            const std::uint64_t msc = c->frames.add(presented, refresh_ns, counter, flags);
            PresentCompletion completion;
            completion.serial = f->serial;
            completion.of_picture = f->of == Connection::Feedback::Of::Picture;
            completion.refresh = RefreshReport{msc, presented};
            if (completion.of_picture) {
                c->schedule.picture_reported();
                completion.refresh.msc = c->frames.picture_refresh(msc, f->msc, f->due, presented);
                completion.how = presentation_flags_text(flags);
            } else {
                c->schedule.probe_presented();
                c->on_screen = true;
            }
            c->completions.push_back(completion);
        }
        c->forget(f);
    }
    if (take_down > 0) c->take_down_if_still_shown(take_down);
    signal_eventfd(c->notify_fd);
    signal_eventfd(c->wake_fd);
}

void on_discarded(void* data, struct wp_presentation_feedback*) {
    auto* f = static_cast<Connection::Feedback*>(data);
    Connection* c = f->owner;
    {
        std::lock_guard lock(c->mutex);
        switch (f->of) {
            case Connection::Feedback::Of::Picture: {
                // Replaced before a frame showed it: never shown.
                c->schedule.picture_reported();
                PresentCompletion completion;
                completion.serial = f->serial;
                completion.of_picture = true;
                completion.skipped = true;
                c->completions.push_back(completion);
                break;
            }
            case Connection::Feedback::Of::Probe:
                // Asked again a little later: a surface not on the screen
                // yet (its parent not committed since) has every frame
                // discarded.
                c->schedule.probe_discarded(clock_now(CLOCK_MONOTONIC));
                break;
            case Connection::Feedback::Of::ToolkitFrame:
                c->take_down_rearm = true;
                break;
        }
        c->forget(f);
    }
    signal_eventfd(c->notify_fd);
    signal_eventfd(c->wake_fd);
}

const wp_presentation_feedback_listener kFeedbackListener = {on_sync_output, on_presented, on_discarded};

// Asks for the report of the toolkit's frame about to be painted, which
// draws what the program's picture shows.
void on_before_paint(GdkFrameClock*, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    std::lock_guard lock(c->mutex);
    c->follow_toolkit_surface();
    if (!c->take_down_wanted || c->parent == nullptr) return;
    c->take_down_wanted = false;
    auto* feedback =
        new Connection::Feedback{c, nullptr, 0, Connection::Feedback::Of::ToolkitFrame, c->take_down_for};
    c->ask_report(feedback, c->parent);
}

// The toolkit has painted and committed its surface: a position set
// before goes with that commit, and a picture held for it may leave.
void on_after_paint(GdkFrameClock*, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    {
        std::lock_guard lock(c->mutex);
        if (!c->schedule.position_taken()) return;
    }
    signal_eventfd(c->wake_fd);
}

}  // namespace

// The worker has ended (joined, or ending itself as an orphan). The toolkit's
// display outlives it: GTK keeps it open until the process ends.
Connection::~Connection() {
    for (Feedback* f : in_flight) {
        wp_presentation_feedback_destroy(f->proxy);
        delete f;
    }
    if (subsurface != nullptr) wl_subsurface_destroy(subsurface);
    if (surface != nullptr) wl_surface_destroy(surface);
    // The buffers' releases come on the queue: they go before it does.
    pool.destroy_all();
    if (presentation != nullptr) wp_presentation_destroy(presentation);
    if (shm != nullptr) wl_shm_destroy(shm);
    if (subcompositor != nullptr) wl_subcompositor_destroy(subcompositor);
    if (compositor != nullptr) wl_compositor_destroy(compositor);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_flush(display);
    if (queue != nullptr) wl_event_queue_destroy(queue);
    if (wake_fd >= 0) ::close(wake_fd);
    if (notify_fd >= 0) ::close(notify_fd);
}

void Connection::listen(wl_registry* registry_on_queue, GdkFrameClock* clock) {
    registry = registry_on_queue;
    wl_registry_add_listener(registry, &kRegistryListener, this);
    frame_clock = clock;
    if (frame_clock == nullptr) return;
    g_object_ref(frame_clock);
    before_paint = g_signal_connect(frame_clock, "before-paint", G_CALLBACK(on_before_paint), this);
    after_paint = g_signal_connect(frame_clock, "after-paint", G_CALLBACK(on_after_paint), this);
}

// The compositor's clock is the monotonic clock, or the raw monotonic clock,
// which counts the same ticks without the rate corrections: read together
// with the monotonic clock, its moments turn into the program's.
MonoTime Connection::to_program_clock(std::uint64_t seconds, std::uint32_t nanoseconds) const {
    const MonoTime moment = static_cast<MonoTime>(seconds) * 1'000'000 + nanoseconds / 1000;
    if (clock_id == CLOCK_MONOTONIC) return moment;
    const MonoTime before = clock_now(CLOCK_MONOTONIC);
    const MonoTime raw = clock_now(static_cast<clockid_t>(clock_id));
    const MonoTime after = clock_now(CLOCK_MONOTONIC);
    return moment + (before + after) / 2 - raw;
}

Connection::Buffer* Connection::make_buffer(const Cairo::RefPtr<Cairo::ImageSurface>& picture) {
    return pool.make(shm, picture, &kBufferListener, this);
}

void Connection::release_buffer(Buffer* buffer) {
    if (buffer != nullptr) pool.destroy_if_unused(buffer, attached, schedule.holds(buffer->id));
}

void Connection::forget(Feedback* feedback) {
    wp_presentation_feedback_destroy(feedback->proxy);
    std::erase(in_flight, feedback);
    delete feedback;
}

void Connection::ask_report(Feedback* feedback, wl_surface* of) {
    feedback->proxy = wp_presentation_feedback(presentation, of);
    wp_presentation_feedback_add_listener(feedback->proxy, &kFeedbackListener, feedback);
    in_flight.push_back(feedback);
}

// Shows `buffer` with the surface's next commit, made now.
void Connection::commit_locked(Buffer* buffer, Feedback* feedback) {
    Buffer* before = attached;
    wl_surface_attach(surface, buffer->buffer, 0, 0);
    wl_surface_damage_buffer(surface, 0, 0, buffer->width, buffer->height);
    if (feedback != nullptr) ask_report(feedback, surface);
    wl_surface_commit(surface);
    buffer->busy = true;
    attached = buffer;
    if (before != buffer) release_buffer(before);
}

// Puts the picture's surface on the toolkit's surface `on` (the mutex held).
void Connection::place_on(wl_surface* on) {
    if (subsurface != nullptr) wl_subsurface_destroy(subsurface);
    parent = on;
    subsurface = wl_subcompositor_get_subsurface(subcompositor, surface, parent);
    wl_subsurface_set_desync(subsurface);
    wl_subsurface_set_position(subsurface, x, y);
    // A subsurface appears with its parent's next commit after it has a buffer.
    commit_locked(blank, nullptr);
    toolkit_frame_wanted = true;
    signal_eventfd(notify_fd);
}

// A window hidden and shown again has a new surface of the toolkit's: the
// picture's surface goes on it (main thread, the mutex held).
void Connection::follow_toolkit_surface() {
    auto gdk_window = window->get_window();
    wl_surface* current = gdk_window ? gdk_wayland_window_get_wl_surface(gdk_window->gobj()) : nullptr;
    if (ready && current != nullptr && current != parent) {
        place_on(current);
        signal_eventfd(wake_fd);
    }
}

// Has the toolkit paint (and commit) its window again (main thread).
void Connection::queue_toolkit_frame() const {
    if (auto gdk_window = window->get_window()) gdk_window->invalidate(false);
}

void Connection::take_down_if_still_shown(std::uint64_t generation) {
    std::lock_guard lock(mutex);
    if (generation != picture_generation || !schedule.empty() || attached == blank) return;
    commit_locked(blank, nullptr);
    wl_display_flush(display);
}

void Connection::commit_due(MonoTime now) {
    std::lock_guard lock(mutex);
    // Not on a surface of the toolkit's yet (the window was hidden before
    // the worker set up): what is due waits until it is.
    if (subsurface == nullptr) return;
    const WaylandCommitSchedule::Due due = schedule.take_due(now);
    for (const WaylandCommitSchedule::Commit& commit : due.pictures) {
        ++picture_generation;
        commit_locked(
            pool.find_id(commit.buffer),
            new Feedback{this, nullptr, commit.serial, Feedback::Of::Picture, 0, commit.msc, commit.due});
    }
    // The surface shows what it shows again, to have a frame reported.
    if (due.probe)
        commit_locked(attached, new Feedback{this, nullptr, next_serial++, Feedback::Of::Probe, 0});
}

void Connection::run() {
    if (!set_up()) {
        broken = true;
        signal_eventfd(notify_fd);
        return;
    }
    signal_eventfd(notify_fd);
    const int display_fd = wl_display_get_fd(display);
    for (;;) {
        std::optional<MonoTime> next;
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            // Nothing leaves before the picture's surface is on the
            // toolkit's (follow_toolkit_surface wakes the worker then).
            if (subsurface != nullptr) next = schedule.wake_at();
        }
        commit_due(clock_now(CLOCK_MONOTONIC));
        while (wl_display_prepare_read_queue(display, queue) != 0) {
            if (wl_display_dispatch_queue_pending(display, queue) < 0) {
                broken = true;
                signal_eventfd(notify_fd);
                return;
            }
        }
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            broken = true;
            signal_eventfd(notify_fd);
            return;
        }
        pollfd watched[2] = {{display_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        timespec wait{};
        timespec* timeout = nullptr;
        if (next) {
            const MonoTime left = std::max<MonoTime>(0, *next - clock_now(CLOCK_MONOTONIC));
            wait =
                timespec{static_cast<time_t>(left / 1'000'000), static_cast<long>(left % 1'000'000) * 1000};
            timeout = &wait;
        }
        const int ready = ppoll(watched, 2, timeout, nullptr);
        if (ready > 0 && (watched[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            if (wl_display_read_events(display) < 0) {
                broken = true;
                signal_eventfd(notify_fd);
                return;
            }
        } else {
            wl_display_cancel_read(display);
        }
        if (ready > 0 && (watched[1].revents & POLLIN) != 0) drain_eventfd(wake_fd);
        if (wl_display_dispatch_queue_pending(display, queue) < 0) {
            broken = true;
            signal_eventfd(notify_fd);
            return;
        }
    }
}

// Binds the globals and makes the picture's surface, on the worker thread:
// a round trip waits for the toolkit's thread to read the display too, which
// the main loop does only between its handlers.
bool Connection::set_up() {
    if (wl_display_roundtrip_queue(display, queue) < 0 || wl_display_roundtrip_queue(display, queue) < 0)
        return fail_setup("the Wayland compositor did not answer");
    if (presentation == nullptr)
        return fail_setup("the Wayland compositor offers no presentation reports (wp_presentation)");
    if (compositor == nullptr || subcompositor == nullptr || shm == nullptr)
        return fail_setup("the Wayland compositor offers no subsurfaces or shared-memory buffers");
    std::lock_guard lock(mutex);
    // Given up while the compositor was asked: the toolkit's surface may be gone.
    if (stopping) {
        problem = "the program stopped timing by the compositor's reports";
        return false;
    }
    switch (clock_id) {
        case CLOCK_MONOTONIC:
            clock_name = "the monotonic clock";
            break;
        case CLOCK_MONOTONIC_RAW:
            clock_name = "the raw monotonic clock";
            break;
        default:
            problem = "the Wayland compositor reports presentations on a clock (" + std::to_string(clock_id) +
                      ") that is not this computer's monotonic clock";
            return false;
    }
    compositor_name = peer_program(wl_display_get_fd(display));
    blank = make_buffer({});
    if (blank == nullptr) {
        problem = std::string("cannot make a picture buffer: ") + std::strerror(errno);
        return false;
    }
    surface = wl_compositor_create_surface(compositor);
    // The pointer goes through to the window below.
    wl_region* nothing = wl_compositor_create_region(compositor);
    wl_surface_set_input_region(surface, nothing);
    wl_region_destroy(nothing);
    if (parent != nullptr) place_on(parent);
    // The first probe is presented once the toolkit has committed its
    // surface with the picture's on it: only then can refreshes be learnt
    // in the time allowed for the first report.
    schedule.probe_asked();
    ready = true;
    return true;
}

bool Connection::fail_setup(std::string why) {
    std::lock_guard lock(mutex);
    problem = std::move(why);
    return false;
}

}  // namespace velantis
