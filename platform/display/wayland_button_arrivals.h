// The arrivals of button events on a Wayland display, read on a thread of
// the program's own: a pointer of its own from the toolkit's seat, on an
// event queue of its own on the toolkit's connection. A compositor sends the
// same button events to every pointer of a client, so this thread, which
// does nothing else, reads each as early as the program can. Where the
// compositor offers them, the pointer's events also come with nanosecond
// stamps (input timestamps). The toolkit's thread finds the arrival of each
// event it handles by its stamp.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/display/input_stamps.h"

struct wl_callback;
struct wl_display;
struct wl_event_queue;
struct wl_pointer;
struct wl_proxy;
struct wl_registry;
struct wl_seat;
struct zwp_input_timestamps_manager_v1;
struct zwp_input_timestamps_v1;

namespace velantis {

class WaylandButtonArrivals {
  public:
    // Starts reading the button events of `seat` on `display` (both the
    // toolkit's); none, with `why_not` saying why, when it cannot.
    static std::unique_ptr<WaylandButtonArrivals> open(wl_display* display, wl_seat* seat,
                                                       std::string& why_not);
    ~WaylandButtonArrivals();
    WaylandButtonArrivals(const WaylandButtonArrivals&) = delete;
    WaylandButtonArrivals& operator=(const WaylandButtonArrivals&) = delete;

    [[nodiscard]] ButtonArrivalLog& log() { return log_; }
    // Whether the reader has learnt what the compositor offers: until then
    // fine_stamps() says no.
    [[nodiscard]] bool ready() const { return ready_.load(); }
    // Whether the compositor gives the pointer's events nanosecond stamps.
    [[nodiscard]] bool fine_stamps() const { return fine_stamps_.load(); }
    // Events read so far, and of them those that came with a fine stamp.
    [[nodiscard]] int buttons_read() const { return buttons_read_.load(); }
    [[nodiscard]] int fine_stamps_read() const { return fine_read_.load(); }

  private:
    WaylandButtonArrivals() = default;
    void read_events();

    static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version);
    static void on_button(void* data, wl_pointer* pointer, std::uint32_t serial, std::uint32_t time,
                          std::uint32_t button, std::uint32_t state);
    static void on_timestamp(void* data, zwp_input_timestamps_v1* stamps, std::uint32_t sec_hi,
                             std::uint32_t sec_lo, std::uint32_t nsec);
    static void used_up(void* data) { static_cast<WaylandButtonArrivals*>(data)->pending_ns_.reset(); }

    wl_display* display_ = nullptr;
    wl_event_queue* queue_ = nullptr;
    wl_proxy* display_wrapper_ = nullptr;
    wl_registry* registry_ = nullptr;
    zwp_input_timestamps_manager_v1* stamps_manager_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    zwp_input_timestamps_v1* stamps_ = nullptr;
    wl_callback* set_up_ = nullptr;  // answered once the compositor named its globals
    int stop_fd_ = -1;
    // On the reader's thread: when the events now dispatched were read, and
    // the fine stamp that came before the next pointer event.
    MonoTime read_at_ = 0;
    std::optional<std::int64_t> pending_ns_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> fine_stamps_{false};
    std::atomic<int> buttons_read_{0};
    std::atomic<int> fine_read_{0};
    ButtonArrivalLog log_;
    std::thread reader_;
};

}  // namespace velantis
