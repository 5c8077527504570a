// The moment of a button event from two witnesses. The display system stamps
// each event on the monotonic clock but cuts the stamp to its millisecond; a
// reader of the program's own notes, on a microsecond clock, when the event
// reached the program (its arrival). The event happened inside its stamp's
// millisecond and no later than its arrival; on an idle machine it reached
// the program after about the same delay every time, and the least delay
// learnt over the events so far puts it close to its arrival. Display-free.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/display/mono_time.h"

namespace velantis {

namespace testing {
class ButtonArrivalLogTestView;
class ButtonStampEstimatorTestView;
}  // namespace testing

// How a button time was taken, the worst first.
enum class ButtonTimeMethod {
    Handled,       // when the program handled the event (no stamps on this computer's clock)
    Arrival,       // when the event reached the program's reader (no stamps on this clock)
    StampMs,       // the middle of the display's whole-millisecond stamp
    StampArrival,  // the stamp's millisecond narrowed by the event's arrival
    StampFine,     // the display's finer (nanosecond) stamp
};

// A key for the data file: "handled", "arrival", "stamp_ms", "stamp_ms+arrival", "stamp_ns".
std::string button_time_method_key(ButtonTimeMethod method);

// A button event's moment on the monotonic clock (µs), how it was taken, and
// how far at most it lies from the event's true moment as the stamps and the
// arrival tell it; none when nothing bounds it (handling or arrival times).
struct ButtonStamp {
    MonoTime time = 0;
    ButtonTimeMethod method = ButtonTimeMethod::Handled;
    std::optional<MonoTime> bound_us;
};

// What a run says about its button times: the worst way one was taken (from
// the stamps narrowed by arrivals when the reader narrowed any: one whose
// arrival came too late to tell more is taken the same way) and the largest
// bound of those taken (none when one had none). Both change only a few times
// in a run, whatever its length.
struct ButtonTimeFacts {
    ButtonTimeMethod method = ButtonTimeMethod::Handled;
    std::optional<MonoTime> bound_us;

    bool operator==(const ButtonTimeFacts&) const = default;
};

// One button event as the program saw it.
struct ButtonWitness {
    std::uint32_t stamp_ms = 0;                 // the display's stamp: milliseconds cut to 32 bits
    bool stamp_on_clock = false;                // that stamp counts on this computer's monotonic clock
    std::optional<MonoTime> arrival;            // µs, when a reader of the program's own read it
    std::optional<std::int64_t> fine_stamp_ns;  // the display's nanosecond stamp, on the same clock
    MonoTime handled = 0;                       // µs, when the program handles it (now)
};

class ButtonStampEstimator {
  public:
    // An arrival this much later than its stamp's millisecond's start is not
    // believed to belong to the stamp (a stamp from another hour).
    static constexpr MonoTime kLongestBelievedDelayUs = 3'600'000'000;
    // The arrivals the least delay is learnt from before it places an event:
    // the least of arrival - stamp's millisecond's start comes down to the
    // true least delay as events fall at random places in their milliseconds,
    // after n of them within about 1 / (n + 1) ms.
    static constexpr int kArrivalsLearnt = 8;

    // The stamps lag their events by up to `lag_us` more than the cut to
    // the millisecond: an X server that reads the coarse monotonic clock
    // (see x_server_stamp_lag_us) stamps an event up to one of its ticks
    // late, so the event lies in [S, S + 1 ms + lag).
    void set_stamp_lag(MonoTime lag_us) { stamp_lag_us_ = std::max<MonoTime>(0, lag_us); }
    // The event's moment; learns the least delay from it.
    ButtonStamp estimate(const ButtonWitness& event);
    // Of the events since start_facts() (a run's); none before the first.
    [[nodiscard]] std::optional<ButtonTimeFacts> facts() const;
    // The facts count from the next event on (a run opens); the least delay
    // learnt stays.
    void start_facts();

  private:
    friend class testing::ButtonStampEstimatorTestView;

    ButtonStamp from_stamp(const ButtonWitness& event);
    void note(const ButtonStamp& stamp);

    MonoTime stamp_lag_us_ = 0;
    // The least of arrival - the start of the stamp's millisecond seen.
    std::optional<MonoTime> least_delay_;
    int arrivals_learnt_ = 0;
    std::optional<ButtonTimeMethod> worst_method_;  // of the run's events, those of stamps alike
    bool narrowed_seen_ = false;                    // an arrival narrowed one of the run's stamps down
    std::optional<MonoTime> largest_bound_;
    bool unbounded_seen_ = false;
};

// How much later than its event an X server on this computer may stamp it
// beyond the cut to the millisecond: the X server reads the coarse monotonic
// clock when that clock ticks at least every millisecond (a kernel at
// 1000 Hz), which lags the precise one by up to a tick; 0 when it ticks more
// slowly, and the server reads the precise clock. `coarse_resolution_us`:
// clock_getres(CLOCK_MONOTONIC_COARSE).
MonoTime x_server_stamp_lag_us(MonoTime coarse_resolution_us);

// One button event as a reader of the program's own read it off its own
// connection to the display, on its own thread.
struct ButtonArrival {
    std::uint32_t stamp_ms = 0;  // the display's stamp
    unsigned button = 0;         // 1 left, 2 middle, 3 right, as the toolkit numbers them
    bool press = false;
    MonoTime arrival = 0;                       // µs, read the moment it was read
    std::optional<std::int64_t> fine_stamp_ns;  // the display's nanosecond stamp, when it gives one
};

// The last few dozen arrivals, written by a reader's thread and read by the
// toolkit's when it handles the same event from its own connection.
class ButtonArrivalLog {
  public:
    static constexpr std::size_t kKept = 48;

    void add(const ButtonArrival& arrival);
    // The arrival of the event stamped `stamp_ms` (a press or a release):
    // the one of `button` when there is one, otherwise the only one of that
    // stamp and kind. A reader that has read events before may not have
    // read this one yet when the toolkit handles it: it is waited for up to
    // `wait`. Each arrival is given once.
    std::optional<ButtonArrival> take(std::uint32_t stamp_ms, unsigned button, bool press,
                                      std::chrono::microseconds wait);

  private:
    friend class testing::ButtonArrivalLogTestView;

    std::optional<ButtonArrival> take_locked(std::uint32_t stamp_ms, unsigned button, bool press);

    std::mutex mutex_;
    std::condition_variable added_;
    std::array<ButtonArrival, kKept> kept_{};
    std::array<bool, kKept> taken_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
};

}  // namespace velantis
