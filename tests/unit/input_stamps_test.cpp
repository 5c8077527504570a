#include "platform/display/input_stamps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/data/data_file.h"

namespace velantis {

namespace testing {
class ButtonStampEstimatorTestView {
  public:
    static std::optional<MonoTime> least_delay(const ButtonStampEstimator& e) { return e.least_delay_; }
};
}  // namespace testing

namespace {

using Method = ButtonTimeMethod;
using testing::ButtonStampEstimatorTestView;

constexpr MonoTime kSecond = 1'000'000;
constexpr MonoTime kBase = 9'000 * kSecond;  // the start of a millisecond

std::uint32_t ms_of(MonoTime t) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(t / 1000)); }

// An event at `when`, stamped on the program's clock, read `delay` later and
// handled `handled_after` after that.
ButtonWitness event_at(MonoTime when, std::optional<MonoTime> delay, MonoTime handled_after = 300) {
    ButtonWitness e;
    e.stamp_ms = ms_of(when);
    e.stamp_on_clock = true;
    if (delay) e.arrival = when + *delay;
    e.handled = when + delay.value_or(0) + handled_after;
    return e;
}

// The estimator after `count` idle events, each `delay` after its event, the
// first at `position` µs into its millisecond, the others further in.
ButtonStampEstimator learnt(MonoTime delay, MonoTime position = 20,
                            int count = ButtonStampEstimator::kArrivalsLearnt) {
    ButtonStampEstimator estimator;
    for (int i = 0; i < count; ++i)
        estimator.estimate(event_at(kBase + i * 37'000 + position + i * 97 % 900, delay));
    return estimator;
}

// The event and its time lie together in the interval the bound says.
void expect_bounded(const ButtonStamp& stamp, MonoTime truth) {
    ASSERT_TRUE(stamp.bound_us);
    const MonoTime start = truth / 1000 * 1000;
    EXPECT_GE(stamp.time, start);
    EXPECT_LE(stamp.time, start + 2 * *stamp.bound_us);
    EXPECT_LE(truth, start + 2 * *stamp.bound_us);
}

TEST(ButtonStamps, IdleArrivalsPlaceEachEventWithinItsMillisecond) {
    constexpr MonoTime kDelay = 140;
    struct Case {
        MonoTime position;  // µs into the millisecond
        MonoTime jitter;    // delay above the least
    };
    for (const Case c : {Case{5, 0}, Case{250, 3}, Case{500, 12}, Case{830, 0}, Case{999, 25}}) {
        ButtonStampEstimator estimator = learnt(kDelay);
        const MonoTime truth = kBase + 60 * kSecond + c.position;
        const ButtonStamp stamp = estimator.estimate(event_at(truth, kDelay + c.jitter));
        EXPECT_EQ(stamp.method, Method::StampArrival) << c.position;
        // Off by the delay's jitter and by how far the least learnt lies
        // above the true least (the first event lay 20 µs into its ms).
        EXPECT_NEAR(stamp.time, truth, 30) << c.position;
        EXPECT_LE(stamp.time, truth + kDelay + c.jitter) << "never after its arrival";
        expect_bounded(stamp, truth);
    }
}

TEST(ButtonStamps, LateOrMissingArrivalsFallBackToTheStampsMillisecond) {
    const MonoTime truth = kBase + 60 * kSecond + 200;
    const MonoTime start = truth / 1000 * 1000;
    struct Case {
        std::optional<MonoTime> delay;
        MonoTime handled_after;
        MonoTime time;
        Method method;
        MonoTime bound;
    };
    for (const Case c : {
             // Came late: its arrival lies past the millisecond by more than
             // the least delay.
             Case{4'000, 300, start + 500, Method::StampMs, 500},
             Case{1'300, 300, start + 500, Method::StampMs, 500},
             // No arrival: the middle of the millisecond, or of its part
             // before the handling.
             Case{std::nullopt, 2'000, start + 500, Method::StampMs, 500},
             Case{std::nullopt, 400, start + 300, Method::StampMs, 300},
         }) {
        ButtonStampEstimator estimator = learnt(140);
        const ButtonStamp stamp = estimator.estimate(event_at(truth, c.delay, c.handled_after));
        EXPECT_EQ(stamp.time, c.time) << c.delay.value_or(-1);
        EXPECT_EQ(stamp.method, c.method);
        EXPECT_EQ(stamp.bound_us, c.bound);
    }
}

TEST(ButtonStamps, StampsOffTheClockOrBrokenLeaveTheArrivalOrTheHandling) {
    const MonoTime truth = kBase + 200;
    struct Case {
        bool on_clock;
        std::int64_t stamp_shift_ms;
        std::optional<MonoTime> delay;
        Method method;
        MonoTime time;
    };
    for (const Case c : {
             Case{false, 0, 150, Method::Arrival, truth + 150},
             Case{false, 0, std::nullopt, Method::Handled, truth + 300},
             // A stamp from the future, or from long ago.
             Case{true, 5, 150, Method::Arrival, truth + 150},
             Case{true, -4'000'000, std::nullopt, Method::Handled, truth + 300},
         }) {
        ButtonStampEstimator estimator;
        ButtonWitness e = event_at(truth, c.delay);
        e.stamp_on_clock = c.on_clock;
        e.stamp_ms += static_cast<std::uint32_t>(c.stamp_shift_ms);
        const ButtonStamp stamp = estimator.estimate(e);
        EXPECT_EQ(stamp.method, c.method) << c.stamp_shift_ms;
        EXPECT_EQ(stamp.time, c.time);
        EXPECT_FALSE(stamp.bound_us);
    }
    // An arrival read after the handling is not the event's.
    ButtonStampEstimator estimator;
    ButtonWitness e = event_at(truth, 150);
    e.stamp_on_clock = false;
    e.handled = *e.arrival - 10;
    EXPECT_EQ(estimator.estimate(e).method, Method::Handled);
}

TEST(ButtonStamps, SurviveTheWrapOfTheDisplaysCount) {
    // The 32-bit count of milliseconds wraps between the stamp and the arrival.
    const MonoTime wrap = (static_cast<MonoTime>(0xFFFFFFFFu) + 1) * 1000;
    ButtonStampEstimator estimator;
    for (int i = 0; i < ButtonStampEstimator::kArrivalsLearnt; ++i)
        estimator.estimate(event_at(wrap - 900'000 + i * 50'000 + 10 + i * 111, 400));
    const MonoTime truth = wrap - 1000 + 820;  // in the count's last millisecond
    const ButtonWitness e = event_at(truth, 400);
    ASSERT_EQ(e.stamp_ms, 0xFFFFFFFFu);
    ASSERT_EQ(ms_of(*e.arrival), 0u);
    const ButtonStamp stamp = estimator.estimate(e);
    EXPECT_EQ(stamp.method, Method::StampArrival);
    EXPECT_NEAR(stamp.time, truth, 20);
    expect_bounded(stamp, truth);
}

TEST(ButtonStamps, TheLeastDelayIsLearntOverTimeAndNeverFromImpossibleArrivals) {
    ButtonStampEstimator estimator;
    const MonoTime delay = 200;
    // Before it is learnt, an event is the middle of what its stamp and its
    // arrival leave: here [start, arrival).
    const MonoTime first = kBase + 600;
    const ButtonStamp early = estimator.estimate(event_at(first, delay));
    EXPECT_EQ(early.time, kBase + 400);
    EXPECT_EQ(early.bound_us, 400);
    EXPECT_EQ(ButtonStampEstimatorTestView::least_delay(estimator), 800);
    // Events nearer their millisecond's start bring it down to the delay.
    std::vector<MonoTime> positions = {450, 300, 900, 120, 700, 30, 650};
    std::vector<MonoTime> least = {650, 500, 500, 320, 320, 230, 230};
    for (std::size_t i = 0; i < positions.size(); ++i) {
        estimator.estimate(event_at(kBase + (i + 1) * 10'000 + positions[i], delay));
        EXPECT_EQ(ButtonStampEstimatorTestView::least_delay(estimator), least[i]) << i;
    }
    // An arrival before its stamp's millisecond cannot be: it teaches
    // nothing, and the event gets its stamp's millisecond.
    ButtonWitness impossible = event_at(kBase + 200'000 + 500, delay);
    impossible.arrival = kBase + 200'000 - 100;
    const ButtonStamp ignored = estimator.estimate(impossible);
    EXPECT_EQ(ignored.method, Method::StampMs);
    EXPECT_EQ(ignored.time, kBase + 200'500);
    EXPECT_EQ(ButtonStampEstimatorTestView::least_delay(estimator), 230);
    // Learnt: events are placed at arrival - least delay.
    const MonoTime truth = kBase + 300'000 + 410;
    const ButtonStamp placed = estimator.estimate(event_at(truth, delay));
    EXPECT_EQ(placed.time, truth - 30);
}

TEST(ButtonStamps, AFinerStampIsTakenWhenItNamesTheSameMillisecond) {
    const MonoTime truth = kBase + 733;
    struct Case {
        std::int64_t ns;
        Method method;
    };
    for (const Case c :
         {Case{truth * 1000 + 400, Method::StampFine}, Case{(truth + 1000) * 1000, Method::StampArrival}}) {
        ButtonStampEstimator estimator;
        ButtonWitness e = event_at(truth, 100);
        e.fine_stamp_ns = c.ns;
        const ButtonStamp stamp = estimator.estimate(e);
        EXPECT_EQ(stamp.method, c.method) << c.ns;
        if (c.method == Method::StampFine) {
            EXPECT_EQ(stamp.time, truth);
            EXPECT_EQ(stamp.bound_us, 1);
        }
    }
}

// The facts name the worst way a time of the run was taken and the largest
// bound, so that a late event now and then does not flip them (and with them
// the data file's lines) back and forth; a new run counts afresh.
// An X server that reads the coarse monotonic clock (a kernel at 1000 Hz)
// stamps an event up to a tick late: the event may lie past its stamp's
// millisecond by that much, and is placed there, not cut back into the
// millisecond. A slower coarse clock is not the server's.
TEST(ButtonStamps, StampsOfACoarseClockMayLagTheirEventsByItsTick) {
    struct Lag {
        MonoTime resolution;
        MonoTime lag;
    };
    for (const Lag c : {Lag{4000, 0}, Lag{1000, 1000}, Lag{1, 1}, Lag{0, 0}})
        EXPECT_EQ(x_server_stamp_lag_us(c.resolution), c.lag) << c.resolution;
    constexpr MonoTime kDelay = 150;
    for (const MonoTime lag : {MonoTime{0}, MonoTime{1000}}) {
        SCOPED_TRACE(lag);
        ButtonStampEstimator estimator;
        estimator.set_stamp_lag(lag);
        for (int i = 0; i < ButtonStampEstimator::kArrivalsLearnt; ++i)
            estimator.estimate(event_at(kBase + i * 37'000 + 20 + i * 97 % 900, kDelay));
        // Stamped a tick late: the event lies 500 µs past the millisecond
        // its stamp names.
        const MonoTime truth = kBase + 500'000 + 1500;
        ButtonWitness late = event_at(truth, kDelay);
        late.stamp_ms = ms_of(truth) - 1;
        const ButtonStamp stamp = estimator.estimate(late);
        if (lag == 0) {
            EXPECT_LT(stamp.time, kBase + 500'000 + 1000);  // cut back into the millisecond
        } else {
            EXPECT_NEAR(static_cast<double>(stamp.time), static_cast<double>(truth), 30);
            ASSERT_TRUE(stamp.bound_us.has_value());
            EXPECT_LE(static_cast<double>(truth - stamp.time), 2.0 * static_cast<double>(*stamp.bound_us));
        }
    }
}

TEST(ButtonStamps, FactsSayTheWorstMethodAndTheLargestBoundOfTheRun) {
    ButtonStampEstimator estimator;
    EXPECT_FALSE(estimator.facts());
    // No arrival: the stamps alone.
    estimator.estimate(event_at(kBase + 10'700, std::nullopt, 5'000));
    ASSERT_TRUE(estimator.facts());
    EXPECT_EQ(*estimator.facts(), (ButtonTimeFacts{Method::StampMs, 500}));
    // Narrowed by their arrivals: the run's way is that, the one before
    // counted in it, and a late one after it changes nothing.
    for (int i = 0; i < ButtonStampEstimator::kArrivalsLearnt; ++i)
        estimator.estimate(event_at(kBase + 11'100 + i * 1000, 150));
    EXPECT_EQ(*estimator.facts(), (ButtonTimeFacts{Method::StampArrival, 500}));
    estimator.estimate(event_at(kBase + 19'700, std::nullopt, 5'000));
    EXPECT_EQ(*estimator.facts(), (ButtonTimeFacts{Method::StampArrival, 500}));
    // A worse way taken once names the run, and takes its bound away.
    ButtonWitness off = event_at(kBase + 20'000, 150);
    off.stamp_on_clock = false;
    estimator.estimate(off);
    EXPECT_EQ(*estimator.facts(), (ButtonTimeFacts{Method::Arrival, std::nullopt}));
    estimator.estimate(event_at(kBase + 21'100, 150));
    EXPECT_EQ(*estimator.facts(), (ButtonTimeFacts{Method::Arrival, std::nullopt}));
    // A new run counts afresh.
    estimator.start_facts();
    EXPECT_FALSE(estimator.facts());
    estimator.estimate(event_at(kBase + 30'100, 150));
    ASSERT_TRUE(estimator.facts());
    EXPECT_EQ(estimator.facts()->method, Method::StampArrival);
    EXPECT_EQ(button_time_method_key(Method::StampArrival), "stamp_ms+arrival");
}

}  // namespace
}  // namespace velantis

namespace velantis {
namespace {

TEST(ButtonTimesLines, SayHowTheTimesWereTakenAndTheirBoundWhenEveryOneHadOne) {
    struct Case {
        std::optional<ButtonTimeFacts> facts;
        std::string lines;
    };
    for (const Case& c : {
             Case{std::nullopt, ""},
             Case{ButtonTimeFacts{ButtonTimeMethod::StampArrival, 437},
                  "# button_times: stamp_ms+arrival\n# button_time_bound_ms: 0.437\n"},
             Case{ButtonTimeFacts{ButtonTimeMethod::StampMs, 500},
                  "# button_times: stamp_ms\n# button_time_bound_ms: 0.5\n"},
             Case{ButtonTimeFacts{ButtonTimeMethod::Handled, std::nullopt}, "# button_times: handled\n"},
         }) {
        DataFileHeader header;
        header.program = "Velantis 2.0";
        header.timing = "t";
        const std::string without = data_file_header(header);
        header.button_times = c.facts;
        const std::string with = data_file_header(header);
        // After every other "#" line, before the column header row.
        const std::size_t columns = without.find(kDataFileColumns);
        ASSERT_NE(columns, std::string::npos);
        EXPECT_EQ(with, without.substr(0, columns) + c.lines + without.substr(columns));
    }
}

}  // namespace
}  // namespace velantis
