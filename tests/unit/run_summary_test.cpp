/*
 * Checks the figures computed from a series of times, the one-line text made from them, and the
 * totals of a whole run. The first test feeds plain numbers to summarize_times, and the second
 * formats hand-written summaries, so a failure points to either arithmetic or formatting. The last
 * test builds trials from microsecond timestamps and passes them through both steps. An empty
 * series gives no summary rather than one full of zeros.
 */
#include "app/data/run_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/comma_locale.h"

namespace velantis {
namespace {

TEST(RunSummary, FiguresOfSmallSeries) {
    struct Case {
        std::string name;
        std::vector<double> times;
        TimeSummary expected;
    };
    // SD divides by n - 1: for 4, 1, 3, 2 the squared deviations from 2.5 add up to 5, and sqrt(5
    // / 3) is 1.29099. One value would make that divisor 0, so its SD is expected to be 0.
    const std::vector<Case> cases = {
        {"one value: SD 0", {250}, {1, 250, 250, 0, 250, 250}},
        {"odd count, unsorted", {3, 1, 2}, {3, 2, 2, 1, 1, 3}},
        {"even count: median between the middle two", {4, 1, 3, 2}, {4, 2.5, 2.5, 1.2909944487358056, 1, 4}},
        {"identical values", {0.1, 0.1, 0.1}, {3, 0.1, 0.1, 0, 0.1, 0.1}},
        {"two values", {300.25, 200.5}, {2, 250.375, 250.375, 70.53390142335812, 200.5, 300.25}},
        {"median of a skewed series",
         {0.001, 1000, 0.002, 0.003, 0.004},
         {5, 200.002, 0.003, 447.21247746736674, 0.001, 1000}},
    };
    for (const Case& c : cases) {
        const std::optional<TimeSummary> summary = summarize_times(c.times);
        // Stops the test here when there is no summary, since the checks below dereference it.
        ASSERT_TRUE(summary.has_value()) << c.name;
        EXPECT_EQ(summary->count, c.expected.count) << c.name;
        EXPECT_NEAR(summary->mean, c.expected.mean, 1e-9) << c.name;
        EXPECT_NEAR(summary->median, c.expected.median, 1e-9) << c.name;
        EXPECT_NEAR(summary->sd, c.expected.sd, 1e-9) << c.name;
        // Min and max must be input values unchanged, so they get no tolerance, unlike the
        // computed figures.
        EXPECT_EQ(summary->min, c.expected.min) << c.name;
        EXPECT_EQ(summary->max, c.expected.max) << c.name;
    }
    EXPECT_FALSE(summarize_times({}).has_value());

    // Identical values give their value and no spread exactly, not merely nearly.
    const std::optional<TimeSummary> same = summarize_times({0.1, 0.1, 0.1});
    // In doubles, 0.1 + 0.1 + 0.1 divided by 3 comes out slightly above 0.1, so a plain sum over
    // count would fail here.
    EXPECT_EQ(same->mean, 0.1);
    EXPECT_EQ(same->sd, 0.0);
}

TEST(RunSummary, TextHasThreeDecimalsAndAPointUnderAnyLocale) {
    const CommaLocale comma;
    EXPECT_TRUE(comma.active()) << "the de_DE.UTF-8 locale is not installed";
    struct Case {
        std::optional<TimeSummary> summary;
        std::string text;
    };
    // Values round to the nearest thousandth, so 20.1236 gives 20.124. Tiny negatives such as
    // -0.0001 must lose their sign and read 0.000, not -0.000.
    const std::vector<Case> cases = {
        {std::nullopt, "n 0"},
        {TimeSummary{12, 234.5674, 230, 20.1236, 201, 280.5},
         "n 12 · mean 234.567 · median 230.000 · SD 20.124 · min 201.000 · max 280.500"},
        {TimeSummary{1, 1234567.125, 1234567.125, 0, 1234567.125, 1234567.125},
         "n 1 · mean 1234567.125 · median 1234567.125 · SD 0.000 · min 1234567.125 · max 1234567.125"},
        {TimeSummary{2, -0.0001, 0, 0.0001, -0.0002, 0},
         "n 2 · mean 0.000 · median 0.000 · SD 0.000 · "
         "min 0.000 · max 0.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(summary_text(c.summary), c.text);
}

TEST(RunSummary, WholeRunUsesTheTableTimesAndCountsEarlyReleases) {
    // Visual and second times in microseconds, and the early releases before each trial.
    struct Recorded {
        MonoTime visual_us;
        MonoTime second_us;
        int early;
    };
    std::vector<Trial> trials;
    int number = 0;
    for (const Recorded r :
         {Recorded{250'000, 180'000, 0}, Recorded{300'400, 150'000, 2}, Recorded{200'000, 210'000, 1}}) {
        Trial trial;
        trial.number = ++number;
        trial.pressed_at = 10'000'000 * number;
        trial.onset_at = trial.pressed_at + 1'000'000;
        trial.released_at = trial.onset_at + r.visual_us;
        // Counted from the release, not the onset, so the first trial's second time is 180 ms, not
        // 430.
        trial.second_at = trial.released_at + r.second_us;
        trial.early_releases_before = r.early;
        trials.push_back(trial);
    }
    const RunSummary run = summarize_run(trials);
    EXPECT_EQ(summary_text(run.visual),
              "n 3 · mean 250.133 · median 250.000 · SD 50.200 · min 200.000 · max 300.400");
    EXPECT_EQ(summary_text(run.second),
              "n 3 · mean 180.000 · median 180.000 · SD 30.000 · min 150.000 · max 210.000");
    // Sum over the trials: 0 + 2 + 1.
    EXPECT_EQ(run.early_releases, 3);

    const RunSummary none = summarize_run({});
    EXPECT_FALSE(none.visual.has_value());
    EXPECT_FALSE(none.second.has_value());
    EXPECT_EQ(none.early_releases, 0);
}

}  // namespace
}  // namespace velantis
