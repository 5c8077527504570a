/*
 * Reads pointer buttons on a separate thread and logs each with the moment its batch of events was
 * read. open() makes the proxies on an event queue of their own and starts the thread, and
 * read_events() waits and dispatches until it is stopped or the connection fails. on_timestamp()
 * keeps a fine stamp, which on_button() takes for its log entry. The callbacks run on the reader's
 * thread, so pending_ns_ and read_at_ need no lock, while the flags and counters offered to other
 * threads are atomic.
 */
#include "platform/display/wayland_button_arrivals.h"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>

#include "input-timestamps-unstable-v1-client-protocol.h"

namespace velantis {

namespace {

// The toolkit's numbers of the buttons; 0 for the rest.
unsigned toolkit_button(std::uint32_t code) {
    // The kernel numbers right before middle and the toolkit middle before right, so subtracting
    // an offset would swap the two.
    switch (code) {
        case BTN_LEFT:
            return 1;
        case BTN_MIDDLE:
            return 2;
        case BTN_RIGHT:
            return 3;
        default:
            return 0;
    }
}

}  // namespace

void WaylandButtonArrivals::on_global(void* data, wl_registry* registry, std::uint32_t name,
                                      const char* interface, std::uint32_t) {
    auto* self = static_cast<WaylandButtonArrivals*>(data);
    // A second manager is ignored: binding it would overwrite the first proxies, which the
    // destructor could then no longer destroy.
    if (std::strcmp(interface, zwp_input_timestamps_manager_v1_interface.name) != 0 || self->stamps_manager_)
        return;
    // On the reader's thread: the pointer's stamps are asked for at once,
    // before the first button can come.
    self->stamps_manager_ = static_cast<zwp_input_timestamps_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_input_timestamps_manager_v1_interface, 1));
    // pointer_ is already set here, because open() makes it before the thread that dispatches this
    // event starts.
    self->stamps_ =
        zwp_input_timestamps_manager_v1_get_pointer_timestamps(self->stamps_manager_, self->pointer_);
    static const zwp_input_timestamps_v1_listener stamps_listener = {&on_timestamp};
    zwp_input_timestamps_v1_add_listener(self->stamps_, &stamps_listener, self);
    self->fine_stamps_ = true;
}

void WaylandButtonArrivals::on_button(void* data, wl_pointer*, std::uint32_t, std::uint32_t time,
                                      std::uint32_t button, std::uint32_t state) {
    auto* self = static_cast<WaylandButtonArrivals*>(data);
    // Taken and cleared together, so that one stamp serves one event; a button that came without a
    // stamp is logged with an empty one.
    const std::optional<std::int64_t> fine = self->pending_ns_;
    self->pending_ns_.reset();
    self->log_.add(ButtonArrival{time, toolkit_button(button), state == WL_POINTER_BUTTON_STATE_PRESSED,
                                 self->read_at_, fine});
    ++self->buttons_read_;
    if (fine) ++self->fine_read_;
}

void WaylandButtonArrivals::on_timestamp(void* data, zwp_input_timestamps_v1*, std::uint32_t sec_hi,
                                         std::uint32_t sec_lo, std::uint32_t nsec) {
    // The seconds arrive as two 32-bit halves: sec_hi 0, sec_lo 12 and nsec 345 give
    // 12'000'000'345.
    const auto seconds = static_cast<std::int64_t>((static_cast<std::uint64_t>(sec_hi) << 32) | sec_lo);
    static_cast<WaylandButtonArrivals*>(data)->pending_ns_ = seconds * 1'000'000'000 + nsec;
}

std::unique_ptr<WaylandButtonArrivals> WaylandButtonArrivals::open(wl_display* display, wl_seat* seat,
                                                                   std::string& why_not) {
    if (display == nullptr || seat == nullptr) {
        why_not = "no Wayland seat to read the pointer of";
        return nullptr;
    }
    std::unique_ptr<WaylandButtonArrivals> self(new WaylandButtonArrivals());
    self->display_ = display;
    self->queue_ = wl_display_create_queue(display);
    // Setting the queue on a wrapper leaves the toolkit's own display proxy alone. Objects made
    // through the wrapper start on this queue, so none of their events can land on the toolkit's
    // before a later move.
    self->display_wrapper_ = static_cast<wl_proxy*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(self->display_wrapper_, self->queue_);
    self->registry_ = wl_display_get_registry(reinterpret_cast<wl_display*>(self->display_wrapper_));
    static const wl_registry_listener registry_listener = {&on_global,
                                                           [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(self->registry_, &registry_listener, self.get());
    // The seat is the toolkit's: its pointer of the program's own comes on
    // the queue of its own.
    auto* seat_wrapper = static_cast<wl_seat*>(wl_proxy_create_wrapper(seat));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(seat_wrapper), self->queue_);
    self->pointer_ = wl_seat_get_pointer(seat_wrapper);
    // The pointer keeps the queue it inherited, so the wrapper is needed only for the request.
    wl_proxy_wrapper_destroy(seat_wrapper);
    // A fine stamp comes before each pointer event it stamps: the events
    // that are no button events use theirs up.
    static const wl_pointer_listener pointer_listener = {
        [](void*, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t) {},
        [](void*, wl_pointer*, std::uint32_t, wl_surface*) {},
        [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) { used_up(data); },
        &on_button,
        [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) { used_up(data); },
        [](void*, wl_pointer*) {},
        [](void*, wl_pointer*, std::uint32_t) {},
        [](void* data, wl_pointer*, std::uint32_t, std::uint32_t) { used_up(data); },
        [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
        [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
    };
    wl_pointer_add_listener(self->pointer_, &pointer_listener, self.get());
    // No round trip here: the toolkit may hold a read of the connection
    // prepared while it runs the caller, and a round trip on its thread would
    // wait for that read for ever. The reader's thread takes the globals as
    // they come; the compositor answers this sync once it has named them all.
    self->set_up_ = wl_display_sync(reinterpret_cast<wl_display*>(self->display_wrapper_));
    static const wl_callback_listener set_up_listener = {
        [](void* data, wl_callback* callback, std::uint32_t) {
            auto* reader = static_cast<WaylandButtonArrivals*>(data);
            wl_callback_destroy(callback);
            // Cleared so that the destructor does not destroy the callback a second time.
            reader->set_up_ = nullptr;
            reader->ready_ = true;
        }};
    wl_callback_add_listener(self->set_up_, &set_up_listener, self.get());
    wl_display_flush(display);
    self->stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (self->stop_fd_ < 0) {
        why_not = "no eventfd for the reader of the pointer's events";
        // Returning destroys the half-built object: the destructor finds no thread to join and
        // releases the proxies made so far.
        return nullptr;
    }
    // Started last, since the thread uses the fields set above without a lock. The raw pointer
    // holds because the destructor joins the thread before the members go.
    self->reader_ = std::thread([raw = self.get()] { raw->read_events(); });
    return self;
}

WaylandButtonArrivals::~WaylandButtonArrivals() {
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        // A write lost to a signal would leave the reader asleep in poll and the join below
        // waiting for ever.
        while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        reader_.join();
    }
    if (stop_fd_ >= 0) ::close(stop_fd_);
    // Still set when the compositor's answer to the sync was never dispatched.
    if (set_up_) wl_callback_destroy(set_up_);
    if (stamps_) zwp_input_timestamps_v1_destroy(stamps_);
    if (stamps_manager_) zwp_input_timestamps_manager_v1_destroy(stamps_manager_);
    if (pointer_) {
        // Older pointers have no release request, so for them only the proxy on this side is
        // destroyed.
        if (wl_pointer_get_version(pointer_) >= WL_POINTER_RELEASE_SINCE_VERSION)
            wl_pointer_release(pointer_);
        else
            wl_pointer_destroy(pointer_);
    }
    if (registry_) wl_registry_destroy(registry_);
    if (display_wrapper_) wl_proxy_wrapper_destroy(display_wrapper_);
    if (display_) wl_display_flush(display_);
    // The queue goes after the proxies attached to it, which must not outlive it.
    if (queue_) wl_event_queue_destroy(queue_);
}

void WaylandButtonArrivals::read_events() {
    const int fd = wl_display_get_fd(display_);
    for (;;) {
        // Events the toolkit's thread read for this queue come first.
        while (wl_display_prepare_read_queue(display_, queue_) != 0) {
            // Another thread took these events off the connection, so this is the moment the
            // reader came to them, which may be later than their arrival.
            read_at_ = monotonic_now();
            if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return;
        }
        // Sends what the callbacks just asked for, such as the binding of the stamps, before the
        // thread sleeps.
        wl_display_flush(display_);
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        int ready = 0;
        while ((ready = ::poll(fds, 2, -1)) < 0 && errno == EINTR) {
        }
        if (ready < 0 || fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) {
            // A prepared read must end in a read or a cancel; left open, it would block the
            // toolkit's thread when that reads the same connection.
            wl_display_cancel_read(display_);
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            // This reads for every queue of the connection. The toolkit's events are only queued
            // for it, and the dispatch below runs this queue's alone.
            if (wl_display_read_events(display_) < 0) return;
        } else {
            wl_display_cancel_read(display_);
        }
        // Every event read lay on the connection by now.
        read_at_ = monotonic_now();
        if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return;
    }
}

}  // namespace velantis
