#include "platform/display/wayland_present_refresh.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/display/compositor_frames.h"
#include "platform/gtk_util.h"
#include "presentation-time-client-protocol.h"

// The toolkit's backend last.
#include <gdk/gdkwayland.h>

namespace velantis {

namespace {

// The latest reported presentations of pictures that are kept.
constexpr std::size_t kReportedKept = 64;
// How long after a discarded probe the next is made.
constexpr MonoTime kProbeRetryUs = 5000;

void signal_eventfd(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

void drain_eventfd(int fd) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
}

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

}  // namespace

struct WaylandPresentRefresh::Connection {
    // A buffer of the program's own: one loaded picture, or the transparent pixel.
    struct Buffer {
        wl_buffer* buffer = nullptr;
        int width = 0;
        int height = 0;
        bool busy = false;     // the compositor holds it (not yet released)
        bool retired = false;  // replaced: destroyed once the compositor lets it go
    };
    // A commit waiting for its moment.
    struct Commit {
        std::uint32_t serial = 0;
        Buffer* buffer = nullptr;
        std::uint64_t msc = 0;
        MonoTime at = 0;
    };
    // A presentation report asked for.
    struct Feedback {
        Connection* owner = nullptr;
        struct wp_presentation_feedback* proxy = nullptr;
        std::uint32_t serial = 0;
        enum class Of { Picture, Probe, ToolkitFrame } of = Of::Probe;
        std::uint64_t generation = 0;  // of the picture shown, for a toolkit frame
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
    std::vector<std::unique_ptr<Buffer>> buffers;
    Buffer* blank = nullptr;
    Buffer* places[kPlaces] = {};
    Buffer* attached = nullptr;
    std::vector<Commit> schedule;
    std::vector<Feedback*> in_flight;
    int probes_wanted = 0;
    bool probe_in_flight = false;
    MonoTime probe_not_before = 0;  // a discarded probe is asked again from then
    int pictures_in_flight = 0;     // committed, their reports not yet in
    bool position_pending = false;  // set, until the toolkit's next commit
    std::uint32_t next_serial = 1;
    CompositorFrames frames;
    std::vector<PresentCompletion> completions;
    std::deque<MonoTime> reported;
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

// Listeners: they run on the worker thread, which dispatches the queue.
namespace {

using Connection = WaylandPresentRefresh::Connection;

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
    for (auto& b : c->buffers) {
        if (b->buffer == buffer) {
            b->busy = false;
            c->release_buffer(b.get());
            return;
        }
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
                --c->pictures_in_flight;
                completion.how = presentation_flags_text(flags);
                c->reported.push_back(presented);
                if (c->reported.size() > kReportedKept) c->reported.pop_front();
            } else {
                c->probe_in_flight = false;
                c->on_screen = true;
                if (c->probes_wanted > 0) --c->probes_wanted;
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
                --c->pictures_in_flight;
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
                c->probe_in_flight = false;
                c->probe_not_before = clock_now(CLOCK_MONOTONIC) + kProbeRetryUs;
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
        if (!c->position_pending) return;
        c->position_pending = false;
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
    for (auto& b : buffers) wl_buffer_destroy(b->buffer);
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
    const int width = picture ? picture->get_width() : 1;
    const int height = picture ? picture->get_height() : 1;
    const int stride = width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const int fd = memfd_create("velantis-picture", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void* pixels = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
        pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    if (picture) {
        picture->flush();
        const unsigned char* from = picture->get_data();
        for (int row = 0; row < height; ++row) {
            std::memcpy(static_cast<unsigned char*>(pixels) + static_cast<std::size_t>(row) * stride,
                        from + static_cast<std::ptrdiff_t>(row) * picture->get_stride(), stride);
        }
    } else {
        std::memset(pixels, 0, size);  // one transparent pixel
    }
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
    ::close(fd);
    // A picture is shown opaque; the blank pixel is transparent.
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride,
                                                  picture ? WL_SHM_FORMAT_XRGB8888 : WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    wl_buffer_add_listener(buffer, &kBufferListener, this);
    buffers.push_back(std::make_unique<Buffer>(Buffer{buffer, width, height}));
    return buffers.back().get();
}

void Connection::release_buffer(Buffer* buffer) {
    if (buffer == nullptr || !buffer->retired || buffer->busy || buffer == attached) return;
    if (std::any_of(schedule.begin(), schedule.end(),
                    [buffer](const Commit& c) { return c.buffer == buffer; }))
        return;
    wl_buffer_destroy(buffer->buffer);
    std::erase_if(buffers, [buffer](const auto& b) { return b.get() == buffer; });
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
    if (ready && current != nullptr && current != parent) place_on(current);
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
    // A picture waits for its new position to take effect.
    while (!position_pending && !schedule.empty() && schedule.front().at <= now) {
        const Commit commit = schedule.front();
        schedule.erase(schedule.begin());
        ++picture_generation;
        ++pictures_in_flight;
        commit_locked(commit.buffer, new Feedback{this, nullptr, commit.serial, Feedback::Of::Picture, 0});
    }
    // A probe made before the compositor painted a picture would replace it
    // (and the picture would be reported as never shown): none meanwhile.
    if (probes_wanted > 0 && !probe_in_flight && pictures_in_flight == 0 && now >= probe_not_before) {
        // The surface shows what it shows again, to have a frame reported.
        probe_in_flight = true;
        commit_locked(attached, new Feedback{this, nullptr, next_serial++, Feedback::Of::Probe, 0});
    }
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
        MonoTime next = -1;
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            if (!schedule.empty() && !position_pending) next = schedule.front().at;
            if (probes_wanted > 0 && !probe_in_flight && (next < 0 || probe_not_before < next))
                next = probe_not_before;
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
        if (next >= 0) {
            const MonoTime left = std::max<MonoTime>(0, next - clock_now(CLOCK_MONOTONIC));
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
    probes_wanted = 1;
    ready = true;
    return true;
}

bool Connection::fail_setup(std::string why) {
    std::lock_guard lock(mutex);
    problem = std::move(why);
    return false;
}

std::unique_ptr<WaylandPresentRefresh> WaylandPresentRefresh::connect(Gtk::Window& window,
                                                                      std::string& why_not) {
    const auto gdk_display = window.get_display();
    const auto gdk_window = window.get_window();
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
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(c->display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), c->queue);
    c->registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(c->registry, &kRegistryListener, c.get());
    c->frame_clock = gdk_window_get_frame_clock(gdk_window->gobj());
    if (c->frame_clock != nullptr) {
        g_object_ref(c->frame_clock);
        c->before_paint =
            g_signal_connect(c->frame_clock, "before-paint", G_CALLBACK(on_before_paint), c.get());
        c->after_paint = g_signal_connect(c->frame_clock, "after-paint", G_CALLBACK(on_after_paint), c.get());
    }
    {
        // A hidden window's surface is destroyed; a new one comes when it is
        // shown again (followed at the toolkit's next paint).
        c->unmapped = window.signal_unmap().connect([connection = c.get()] {
            std::lock_guard lock(connection->mutex);
            connection->parent = nullptr;
        });
    }
    wl_display_flush(c->display);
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

std::uint32_t WaylandPresentRefresh::notify_next() {
    std::lock_guard lock(wl_->mutex);
    ++wl_->probes_wanted;
    return wl_->next_serial;
}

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
        wl_subsurface_set_position(wl_->subsurface, x, y);
        wl_->position_pending = true;
        wl_->queue_toolkit_frame();
    }
    const MonoTime at = wl_->frames.commit_at(wl_->frames.expected_at(msc), not_before);
    // A later presentation for the same refresh, asked for before the first
    // left, takes its place: the first is never shown, and the surface
    // stays as the toolkit's frame shows it (the replacement is the same
    // square without the first's picture), so neither is committed.
    const auto replaced = std::find_if(wl_->schedule.begin(), wl_->schedule.end(),
                                       [msc](const auto& c) { return c.msc == msc; });
    if (replaced != wl_->schedule.end()) {
        wl_->completions.push_back(PresentCompletion{replaced->serial, true, true, {}, {}});
        wl_->completions.push_back(PresentCompletion{serial, true, true, {}, {}});
        Connection::Buffer* first = replaced->buffer;
        wl_->schedule.erase(replaced);
        wl_->release_buffer(first);
        signal_eventfd(wl_->notify_fd);
        return serial;
    }
    // One asked for after the first was committed goes at once: the
    // compositor shows the latest it has when it paints.
    wl_->schedule.push_back(Connection::Commit{serial, buffer, msc, at});
    std::sort(wl_->schedule.begin(), wl_->schedule.end(),
              [](const Connection::Commit& a, const Connection::Commit& b) { return a.at < b.at; });
    return serial;
}

bool WaylandPresentRefresh::flush() {
    signal_eventfd(wl_->wake_fd);
    return !broken();
}

bool WaylandPresentRefresh::broken() const { return wl_->broken || wl_display_get_error(wl_->display) != 0; }

std::vector<PresentCompletion> WaylandPresentRefresh::take_completions() {
    drain_eventfd(wl_->notify_fd);
    std::lock_guard lock(wl_->mutex);
    std::vector<PresentCompletion> taken = std::exchange(wl_->completions, {});
    if (std::exchange(wl_->toolkit_frame_wanted, false)) wl_->queue_toolkit_frame();
    const bool shown = std::any_of(taken.begin(), taken.end(),
                                   [](const PresentCompletion& c) { return c.of_picture && !c.skipped; });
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

std::vector<MonoTime> WaylandPresentRefresh::presentations_reported() const {
    std::lock_guard lock(wl_->mutex);
    return {wl_->reported.begin(), wl_->reported.end()};
}

}  // namespace velantis
