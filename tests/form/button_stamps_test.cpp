// Button times on the virtual X server: the program's own reader of raw
// button events finds the arrival of every event the toolkit hands it, and
// every time taken lies inside the millisecond the server stamped its event
// with and never after the event reached the program.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/experiment/display_timing.h"
#include "platform/display/input_stamps.h"
#include "platform/display/mono_time.h"
#include "platform/display/x_button_arrivals.h"
#include "tests/form/form_fixture.h"

namespace velantis::testing {
namespace {

// One button event as the test's window handled it.
struct Handled {
    std::uint32_t stamp_ms = 0;
    unsigned button = 0;
    bool press = false;
    MonoTime handled = 0;
    std::optional<ButtonArrival> arrival;
    ButtonStamp stamp;
};

// A window of the test's own that takes every button event, under the pointer.
class ButtonStampsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window_.set_default_size(200, 200);
        box_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
        window_.add(box_);
        window_.show_all();
        ASSERT_TRUE(finish_layout(box_));
        const Gdk::Point centre = screen_centre(box_);
        move_pointer(centre.get_x(), centre.get_y());
        ASSERT_TRUE(settle_events());
    }

    // Each round presses and releases the left button, then the right, and
    // returns the moments just before each was handed to the server.
    std::vector<MonoTime> click_rounds(int rounds, const std::function<std::size_t()>& handled_count) {
        std::vector<MonoTime> sent;
        for (int round = 0; round < rounds; ++round) {
            for (const unsigned button : {1u, 3u}) {
                sent.push_back(press_button(button));
                sent.push_back(release_button(button));
                EXPECT_TRUE(pump_until([&] { return handled_count() == sent.size(); }));
            }
        }
        return sent;
    }

    Gtk::Window window_;
    Gtk::EventBox box_;
};

// How much an X server on this computer may stamp an event late beyond the
// cut to the millisecond (a server reading the coarse clock of a kernel at
// 1000 Hz); 0 here on a kernel whose coarse clock ticks more slowly.
MonoTime stamp_lag() {
    timespec coarse{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &coarse) != 0) return 0;
    return x_server_stamp_lag_us(static_cast<MonoTime>(coarse.tv_sec) * 1'000'000 + coarse.tv_nsec / 1000);
}

// The start of the stamp's millisecond on the program's clock, near `near`.
MonoTime stamp_start(std::uint32_t stamp_ms, MonoTime near) {
    const MonoTime near_ms = near / 1000;
    return (near_ms - static_cast<std::int32_t>(static_cast<std::uint32_t>(near_ms) - stamp_ms)) * 1000;
}

TEST_F(ButtonStampsTest, TheReaderFindsEveryEventsArrivalAndEachTimeLiesInItsStampsMillisecond) {
    std::string why_not;
    const auto display = gdk_display_get_name(gdk_display_get_default());
    const std::unique_ptr<XButtonArrivals> reader = XButtonArrivals::open(display, why_not);
    ASSERT_TRUE(reader) << why_not;
    ButtonStampEstimator estimator;
    std::vector<Handled> handled;
    const auto take = [&](GdkEventButton* event) {
        if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return true;
        Handled h{event->time, event->button, event->type == GDK_BUTTON_PRESS, 0, std::nullopt, {}};
        // The reader reads on its own thread: waited for as long as it takes.
        h.arrival = reader->log().take(h.stamp_ms, h.button, h.press, std::chrono::seconds(5));
        h.handled = monotonic_now();
        ButtonWitness witness;
        witness.stamp_ms = h.stamp_ms;
        witness.stamp_on_clock = true;
        if (h.arrival) witness.arrival = h.arrival->arrival;
        witness.handled = h.handled;
        h.stamp = estimator.estimate(witness);
        handled.push_back(h);
        return true;
    };
    box_.signal_button_press_event().connect(take, false);
    box_.signal_button_release_event().connect(take, false);

    std::size_t count = 0;
    box_.signal_button_press_event().connect(
        [&](GdkEventButton*) { return (count = handled.size(), false); });
    box_.signal_button_release_event().connect(
        [&](GdkEventButton*) { return (count = handled.size(), false); });
    // Enough rounds for the least delay to be learnt and used.
    const std::vector<MonoTime> sent =
        click_rounds(2 * ButtonStampEstimator::kArrivalsLearnt / 4 + 2, [&] { return handled.size(); });
    ASSERT_EQ(handled.size(), sent.size());
    const unsigned buttons[] = {1, 1, 3, 3};
    for (std::size_t i = 0; i < handled.size(); ++i) {
        const Handled& h = handled[i];
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(h.button, buttons[i % 4]);
        EXPECT_EQ(h.press, i % 2 == 0);
        ASSERT_TRUE(h.arrival) << "no arrival read for the event";
        const MonoTime start = stamp_start(h.stamp_ms, h.handled);
        // The server stamps an event after it was sent, on the program's clock.
        EXPECT_LT(sent[i], start + 1000 + stamp_lag());
        EXPECT_GE(h.arrival->arrival, start) << "read before the server stamped it";
        EXPECT_LE(h.arrival->arrival, h.handled);
        EXPECT_GE(h.stamp.time, start);
        EXPECT_LT(h.stamp.time, start + 1000);
        EXPECT_LE(h.stamp.time, h.arrival->arrival);
        ASSERT_TRUE(h.stamp.bound_us);
        EXPECT_LE(*h.stamp.bound_us, 500);
        EXPECT_TRUE(h.stamp.method == ButtonTimeMethod::StampArrival ||
                    h.stamp.method == ButtonTimeMethod::StampMs);
    }
}

TEST_F(ButtonStampsTest, TheProgramsTimingTakesEachTimeInsideItsStampsMillisecondAndSaysHow) {
    DisplayTiming timing;
    // Said before any event: the server's stamps, each narrowed down by its
    // event's arrival at the program's own reader.
    const TimingFacts said = timing.timing_facts_on(window_);
    EXPECT_EQ(said.button_times, ButtonTimes::XStamps);
    EXPECT_EQ(said.refinement, StampRefinement::Arrival);
    struct Timed {
        std::uint32_t stamp_ms;
        MonoTime time;
        MonoTime handled_after;
    };
    std::vector<Timed> timed;
    const auto take = [&](GdkEventButton* event) {
        if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return true;
        const MonoTime time = timing.time_of(*event);
        timed.push_back(Timed{event->time, time, monotonic_now()});
        return true;
    };
    box_.signal_button_press_event().connect(take, false);
    box_.signal_button_release_event().connect(take, false);
    const std::vector<MonoTime> sent = click_rounds(3, [&] { return timed.size(); });
    ASSERT_EQ(timed.size(), sent.size());
    for (std::size_t i = 0; i < timed.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        const MonoTime start = stamp_start(timed[i].stamp_ms, timed[i].handled_after);
        EXPECT_GE(timed[i].time, start);
        EXPECT_LT(timed[i].time, start + 1000 + stamp_lag());
        EXPECT_LE(timed[i].time, timed[i].handled_after);
    }
    const std::optional<ButtonTimeFacts> facts = timing.button_time_facts();
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->method == ButtonTimeMethod::StampArrival || facts->method == ButtonTimeMethod::StampMs)
        << button_time_method_key(facts->method);
    ASSERT_TRUE(facts->bound_us);
    EXPECT_LE(*facts->bound_us, 500);
}

}  // namespace
}  // namespace velantis::testing
