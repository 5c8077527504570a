// The timing benchmark's arithmetic: what it prints is only as good as these.
#include "bench/bench_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace velantis::bench {
namespace {

// The values come unsorted on purpose, to show that the function orders them itself. A single
// value has rank 0 for any fraction, and 0 and 10 at fraction 0.25 give rank 0.25, hence 2.5.
TEST(Percentile, InterpolatesBetweenTheNearestRanksOfTheSortedValues) {
    struct Case {
        std::vector<double> values;
        double fraction;
        double expected;
    };
    const std::vector<Case> cases = {
        {{7.0}, 0.0, 7.0},
        {{7.0}, 0.99, 7.0},
        {{4.0, 1.0, 3.0, 2.0}, 0.0, 1.0},
        {{4.0, 1.0, 3.0, 2.0}, 1.0, 4.0},
        {{4.0, 1.0, 3.0, 2.0}, 0.5, 2.5},
        {{3.0, 1.0, 2.0}, 0.5, 2.0},
        {{0.0, 10.0}, 0.25, 2.5},
        // 101 values 0..100: the 99th percentile is the value 99, not the largest.
        {[] {
             std::vector<double> v;
             for (int i = 100; i >= 0; --i) v.push_back(i);
             return v;
         }(),
         0.99, 99.0},
        {{-2.0, -1.0, 5.0}, 0.5, -1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(percentile(c.values, c.fraction), c.expected)
            << c.values.size() << " values, fraction " << c.fraction;
    }
}

TEST(Percentile, RefusesAnEmptySeriesAndFractionsOutsideZeroToOne) {
    EXPECT_THROW(percentile({}, 0.5), std::invalid_argument);
    // NaN is listed because it is neither below 0 nor above 1, so a check for those two cases
    // alone would let it through.
    for (const double fraction : {-0.01, 1.01, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(percentile({1.0, 2.0}, fraction), std::invalid_argument) << fraction;
    }
}

TEST(Summarize, GivesTheSampleStandardDeviationAndTheTails) {
    // The mean is 5 and the squared deviations add up to 9 + 1 + 1 + 1 + 0 + 0 + 4 + 16 = 32. With
    // eight values the ranks are the fraction times 7: 5.25 for p75, a quarter of the way from 5
    // to 7, and 0.07 for p01.
    const Summary s = summarize({2, 4, 4, 4, 5, 5, 7, 9});
    EXPECT_EQ(s.count, 8u);
    EXPECT_DOUBLE_EQ(s.median, 4.5);
    EXPECT_NEAR(s.sd, std::sqrt(32.0 / 7.0), 1e-12);  // n - 1 in the denominator
    EXPECT_DOUBLE_EQ(s.min, 2);
    EXPECT_DOUBLE_EQ(s.max, 9);
    EXPECT_DOUBLE_EQ(s.p01, 2 + 0.07 * 2);  // between the first two ranks
    EXPECT_DOUBLE_EQ(s.p25, 4);
    EXPECT_DOUBLE_EQ(s.p75, 5.5);
    EXPECT_DOUBLE_EQ(s.p99, 7 + 0.93 * 2);  // between the last two ranks

    // With one value n - 1 is zero, so the deviation has to stay at its initial 0 rather than come
    // from a division.
    const Summary one = summarize({3.5});
    EXPECT_EQ(one.count, 1u);
    EXPECT_DOUBLE_EQ(one.sd, 0.0);
    EXPECT_DOUBLE_EQ(one.median, 3.5);

    // An empty series is a valid summary with count 0, although percentile itself throws for it.
    EXPECT_EQ(summarize({}).count, 0u);
}

using testing::ClipboardRow;

// Sets just the three fields that check_rows reads.
ClipboardRow row(int number, double visual_ms, double second_ms) {
    ClipboardRow r;
    r.number = number;
    r.visual_ms = visual_ms;
    r.second_ms = second_ms;
    return r;
}

// Records the trials in order with the two times shifted in opposite directions, as when one late
// event lengthens the hold and shortens the interval after it. Each row then lies twice the error
// from its own trial: 12 ms for an error of 6.
std::vector<ClipboardRow> rows_recording(const std::vector<MadeTrial>& made, double error_ms) {
    std::vector<ClipboardRow> rows;
    for (std::size_t i = 0; i < made.size(); ++i) {
        rows.push_back(
            row(static_cast<int>(i + 1), made[i].hold_ms + error_ms, made[i].second_ms - error_ms));
    }
    return rows;
}

TEST(CheckRows, FindsLostDoubledSwappedAndMisnumberedRows) {
    // The nearest two trials here differ by 130 ms in summed times, for example the first and the
    // third (100 + 30), so a 12 ms shift cannot make a row look like another trial's.
    const std::vector<MadeTrial> made = {{200, 150}, {450, 300}, {300, 120},
                                         {560, 380}, {170, 250}, {390, 200}};
    const std::vector<ClipboardRow> exact = rows_recording(made, 0.0);
    struct Case {
        std::string name;
        std::vector<ClipboardRow> rows;
        RowCheck expected;
    };
    // The rows as written when the program records the trials made in this order.
    const auto recorded_in_order = [&made](const std::vector<std::size_t>& order) {
        // Rows are numbered by their position in the output, not by the trial they came from, so a
        // loss or a repeat leaves the numbering intact and only the times can reveal it.
        std::vector<ClipboardRow> rows;
        for (const std::size_t k : order) {
            rows.push_back(row(static_cast<int>(rows.size() + 1), made[k].hold_ms, made[k].second_ms));
        }
        return rows;
    };
    // Rows three to five now hold the times of trials four to six, which gives one missing row and
    // three out of place.
    const std::vector<ClipboardRow> lost = recorded_in_order({0, 1, 3, 4, 5});
    // Six rows for six trials, so neither missing nor extra shows anything; the four rows from the
    // repeat onwards each match the trial before their own.
    const std::vector<ClipboardRow> doubled = recorded_in_order({0, 1, 1, 2, 3, 4});
    std::vector<ClipboardRow> swapped = exact;
    // Only the times change places. The numbers still run from 1 to 6, so the distance comparison
    // has to find both rows.
    std::swap(swapped[3].visual_ms, swapped[4].visual_ms);
    std::swap(swapped[3].second_ms, swapped[4].second_ms);
    std::vector<ClipboardRow> misnumbered = exact;
    // The fifth row should carry 5. Its times are exact, so this case depends on the number check
    // alone.
    misnumbered[4].number = 4;
    std::vector<ClipboardRow> extra = exact;
    // The number 7 is right for this position, but there is no seventh trial, so the row counts
    // both as extra and as out of place.
    extra.push_back(row(7, 300, 300));
    const std::vector<Case> cases = {
        {"recorded as made", exact, {0, 0, 0}},
        {"a few ms off, each row nearest its own trial", rows_recording(made, 6.0), {0, 0, 0}},
        {"the third trial lost: the rows after it move up", lost, {1, 0, 3}},
        {"the second trial written twice", doubled, {0, 0, 4}},
        {"the fourth and fifth trials swapped", swapped, {0, 0, 2}},
        {"a row with the wrong number", misnumbered, {0, 0, 1}},
        {"a row more than trials made", extra, {0, 1, 1}},
        {"no rows at all", {}, {6, 0, 0}},
    };
    for (const Case& c : cases) {
        const RowCheck check = check_rows(made, c.rows);
        EXPECT_EQ(check.missing, c.expected.missing) << c.name;
        EXPECT_EQ(check.extra, c.expected.extra) << c.name;
        EXPECT_EQ(check.out_of_place, c.expected.out_of_place) << c.name;
    }
}

TEST(SeparatedIntervals, StayInTheRangeAndApartFromTheIntervalsJustBefore) {
    // The fixed seed makes a failure repeatable with the same library.
    std::mt19937_64 random(12345);
    SeparatedIntervals holds(150, 600, 60, 3);
    std::vector<double> drawn;
    for (int i = 0; i < 2000; ++i) drawn.push_back(holds.next(random));
    double low = drawn.front();
    double high = drawn.front();
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        ASSERT_GE(drawn[i], 150.0);
        ASSERT_LE(drawn[i], 600.0);
        // The second condition stops at the first draw, since the early draws have fewer than
        // three before them.
        for (std::size_t back = 1; back <= 3 && back <= i; ++back) {
            ASSERT_GE(std::abs(drawn[i] - drawn[i - back]), 60.0)
                << "draw " << i << ", " << back << " before";
        }
        low = std::min(low, drawn[i]);
        high = std::max(high, drawn[i]);
    }
    // The whole range is used, ends included.
    EXPECT_LT(low, 160.0);
    // Ten ms is about 2 percent of the 450 ms range, so 2000 draws leave ample room for reaching
    // both ends.
    EXPECT_GT(high, 590.0);
}

TEST(SeparatedIntervals, RefusesARangeThatCannotKeepTheSeparation) {
    EXPECT_THROW(SeparatedIntervals(100, 400, 50, 3), std::invalid_argument);  // 3 x 2 x 50 = the range
    EXPECT_THROW(SeparatedIntervals(400, 400, 0, 1), std::invalid_argument);
    EXPECT_THROW(SeparatedIntervals(500, 400, 10, 1), std::invalid_argument);
    // Three intervals shut out at most 3 x 2 x 49 = 294 of the 300 ms, so 6 ms stay open and the
    // range is accepted.
    EXPECT_NO_THROW(SeparatedIntervals(100, 400, 49, 3));
}

TEST(WalkOptions, TakesEachOptionAndItsValueAndRefusesTheRest) {
    const auto walk = [](std::vector<std::string> words, std::vector<std::string>& taken) {
        // The walk skips the first word as the program name. It is inserted before the pointers
        // are collected, because inserting can move the strings and leave earlier pointers
        // dangling.
        words.insert(words.begin(), "bench");
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        return walk_options(
            static_cast<int>(argv.size()), argv.data(),
            [&taken](const std::string& option, const OptionValue& value) {
                if (option == "--flag") {
                    taken.push_back(option);
                } else if (option == "--value") {
                    taken.push_back(option + "=" + value());
                } else {
                    return false;
                }
                return true;
            },
            [](std::ostream& out) { out << "usage\n"; });
    };
    std::vector<std::string> taken;
    // The last word looks like an option but follows one that asks for a value, so it is consumed
    // as that value.
    EXPECT_TRUE(walk({"--value", "7", "--flag", "--value", "--flag"}, taken));
    EXPECT_EQ(taken, (std::vector<std::string>{"--value=7", "--flag", "--value=--flag"}));
    taken.clear();
    // The unknown option would throw if it were reached. The flag before the help request has
    // already been handled and stays in the list.
    EXPECT_FALSE(walk({"--flag", "--help", "--unknown"}, taken));  // help stops the walk
    EXPECT_EQ(taken, std::vector<std::string>{"--flag"});
    // The handler asks for the value before it records anything, so the error comes from the
    // missing word.
    EXPECT_THROW(walk({"--value"}, taken), std::runtime_error);
    EXPECT_THROW(walk({"--unknown"}, taken), std::runtime_error);
}

}  // namespace
}  // namespace velantis::bench
