// The arrivals of button events on an X display, read on a thread of the
// program's own from a connection of its own: the server sends its raw
// button events (XInput 2) to every client that asks, at the same moment as
// the window's own events, and this thread does nothing else than read them,
// so it reads them as early as the program can. The toolkit's thread then
// finds the arrival of each event it handles by its stamp.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/display/input_stamps.h"

struct xcb_connection_t;

namespace velantis {

class XButtonArrivals {
  public:
    // Connects to the X display `display_name` and starts reading; none,
    // with `why_not` saying why, when the display cannot give raw button
    // events (no XInput 2.2).
    static std::unique_ptr<XButtonArrivals> open(const std::string& display_name, std::string& why_not);
    ~XButtonArrivals();
    XButtonArrivals(const XButtonArrivals&) = delete;
    XButtonArrivals& operator=(const XButtonArrivals&) = delete;

    [[nodiscard]] ButtonArrivalLog& log() { return log_; }

  private:
    XButtonArrivals(xcb_connection_t* connection, int stop_fd, std::uint8_t xinput_opcode);
    void read_events();

    xcb_connection_t* connection_;
    int stop_fd_;  // an eventfd: written once to stop the thread
    std::uint8_t xinput_opcode_;
    ButtonArrivalLog log_;
    std::thread reader_;
};

}  // namespace velantis
