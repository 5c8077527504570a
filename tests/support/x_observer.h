// The benchmark's and the soak's view of the X server: it makes the button
// events through XTest (an XInput of its own), noting the moment just before
// each is handed to the server; it learns when the screen changed from the
// server's damage reports, which arrive as soon as the server has drawn,
// without polling; and it hears the server's own stamps of the button events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tests/support/monotonic_clock.h"
#include "tests/support/x_input.h"

namespace velantis::testing {

// A change of the screen that covered the watched point.
struct DamageSeen {
    Micros arrival = 0;           // when the report was read off the connection (our clock)
    std::uint32_t server_ms = 0;  // the server's stamp on the report
};

// A button event as the server made it, with its stamp.
struct ServerButtonEvent {
    unsigned button = 0;
    bool press = false;
    std::uint32_t server_ms = 0;
};

class XObserver {
  public:
    // Opens DISPLAY twice (the input and the observing connection). Throws std::runtime_error
    // when there is no display or it lacks the XTest, DAMAGE or X Input 2.2 extension.
    XObserver();
    ~XObserver();
    XObserver(const XObserver&) = delete;
    XObserver& operator=(const XObserver&) = delete;

    // Asks the server for its time (a property change and its notification) between two readings
    // of our clock; whether the server counts the same monotonic milliseconds, within
    // `tolerance_ms`. Also returns the round trip in µs through `round_trip_us` when given.
    bool server_clock_agrees(int tolerance_ms = 2, Micros* round_trip_us = nullptr);

    // The time of one round trip to the server (a request that waits for its reply), in µs.
    Micros round_trip();

    // Waits until the server has handled everything asked so far, the input made included, then
    // drops every report and stamp received: what comes afterwards belongs to the next trial.
    void start_afresh();

    // Each returns the moment just before the event was handed to the server (XTest, then flush).
    Micros press(unsigned button) { return input_.press(button); }
    Micros release(unsigned button) { return input_.release(button); }

    // Waits for the first damage report read at or after `since` whose rectangle holds (x, y) and
    // after which `confirm` holds (asked at most once per report, when it is read). None when
    // `deadline` passes.
    std::optional<DamageSeen> wait_for_damage(int x, int y, Micros since, Micros deadline,
                                              const std::function<bool()>& confirm);

    // After a round trip, the button events the server made since start_afresh, in order.
    std::vector<ServerButtonEvent> take_button_events();

  private:
    struct Connection;
    void read_available(bool block, Micros deadline);
    void handle_queued();

    XInput input_;
    std::unique_ptr<Connection> x_;
};

}  // namespace velantis::testing
