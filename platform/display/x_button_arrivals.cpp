/*
 * Opens a separate connection to the X server, selects raw button presses and releases on the root
 * window, and logs each with the time it was read. open() makes every check before the object
 * exists, and the constructor starts the reader thread. That thread alternates between emptying
 * the connection and sleeping in poll until the destructor writes to the eventfd.
 */
#include "platform/display/x_button_arrivals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cerrno>
#include <cstdlib>

namespace velantis {

namespace {

// xcb allocates replies, errors and events with malloc, so they must go back through free and not
// delete.
template <typename T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

}  // namespace

std::unique_ptr<XButtonArrivals> XButtonArrivals::open(const std::string& display_name,
                                                       std::string& why_not) {
    int screen_number = 0;
    // xcb_connect() does not return null on failure; the failed connection object still has to be
    // disconnected.
    xcb_connection_t* connection = xcb_connect(display_name.c_str(), &screen_number);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        why_not = "no second connection to the X display " + display_name;
        return nullptr;
    }
    const auto fail = [&](const std::string& why) {
        xcb_disconnect(connection);
        why_not = why;
        return nullptr;
    };
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_input_id);
    if (extension == nullptr || !extension->present) return fail("the X server has no XInput extension");
    const Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr));
    // Version 2.1 is refused, while 2.2 or any 3.x passes.
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2))
        return fail("the X server's XInput is older than 2.2");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen == nullptr) return fail("the X display has no screen");
    // The request expects the mask words directly behind the head, and the head's length of 1
    // announces one 32-bit word.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
    // The checked form waits for the server's verdict, so a refusal is seen here; no error object
    // means the selection was accepted.
    const Reply<xcb_generic_error_t> error(xcb_request_check(
        connection, xcb_input_xi_select_events_checked(connection, screen->root, 1, &selection.head)));
    if (error) return fail("the X server refused its raw button events");
    const int stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd < 0) return fail("no eventfd for the reader of raw button events");
    return std::unique_ptr<XButtonArrivals>(
        new XButtonArrivals(connection, stop_fd, extension->major_opcode));
}

XButtonArrivals::XButtonArrivals(xcb_connection_t* connection, int stop_fd, std::uint8_t xinput_opcode)
    : connection_(connection), stop_fd_(stop_fd), xinput_opcode_(xinput_opcode) {
    reader_ = std::thread([this] { read_events(); });
}

// The reader uses both the eventfd and the connection, so it is joined before either is closed.
XButtonArrivals::~XButtonArrivals() {
    const std::uint64_t one = 1;
    while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    reader_.join();
    ::close(stop_fd_);
    xcb_disconnect(connection_);
}

void XButtonArrivals::read_events() {
    const int fd = xcb_get_file_descriptor(connection_);
    for (;;) {
        // Whatever the connection holds first, then a wait for more.
        while (xcb_generic_event_t* read = xcb_poll_for_event(connection_)) {
            // Taken before any filtering, so the checks below add nothing to the stamp.
            const MonoTime arrival = monotonic_now();
            const Reply<xcb_generic_event_t> event(read);
            // The top bit marks events sent by another client; masking it turns 0xA3 into 0x23,
            // the generic event type.
            if ((event->response_type & 0x7f) != XCB_GE_GENERIC) continue;
            const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event.get());
            // Generic events are shared by extensions, and the server assigns the opcodes at run
            // time.
            if (raw->extension != xinput_opcode_) continue;
            if (raw->event_type != XCB_INPUT_RAW_BUTTON_PRESS &&
                raw->event_type != XCB_INPUT_RAW_BUTTON_RELEASE)
                continue;
            log_.add(ButtonArrival{raw->time, raw->detail, raw->event_type == XCB_INPUT_RAW_BUTTON_PRESS,
                                   arrival, std::nullopt});
        }
        if (xcb_connection_has_error(connection_)) return;
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
    }
}

}  // namespace velantis
