/*
 * Reduces timing series to summary figures, checks recorded rows against the trials made, draws
 * spaced random intervals and reads command-line text. Summaries rest on percentile, which sorts
 * its own copy, so the caller's series keeps its trial order. Rows and trials are paired purely by
 * position, and the spacing of the drawn intervals is what lets a shifted row show up as nearer to
 * another trial. Only an interval generator keeps state between calls: its latest draws. Unusable
 * arguments are reported by exceptions.
 */
#include "bench/bench_stats.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

namespace velantis::bench {

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) throw std::invalid_argument("No values to take a percentile of");
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well.
    if (!(fraction >= 0.0 && fraction <= 1.0)) {
        throw std::invalid_argument("A percentile fraction must lie in 0..1, not " +
                                    std::to_string(fraction));
    }
    std::sort(values.begin(), values.end());
    const double rank = fraction * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(rank));
    // At fraction 1 the rank is already the last index, so the upper neighbour is held there
    // instead of reading past the end.
    const std::size_t above = std::min(below + 1, values.size() - 1);
    const double weight = rank - static_cast<double>(below);
    // For 1, 2, 3, 4 and fraction 0.5 the rank is 1.5, so the result lies halfway between 2 and 3:
    // 2.5.
    return values[below] + (values[above] - values[below]) * weight;
}

Summary summarize(const std::vector<double>& values) {
    Summary summary;
    summary.count = values.size();
    // Returning here keeps percentile from throwing and minmax_element's end iterators from being
    // dereferenced.
    if (values.empty()) return summary;
    summary.median = percentile(values, 0.5);
    summary.p01 = percentile(values, 0.01);
    summary.p25 = percentile(values, 0.25);
    summary.p75 = percentile(values, 0.75);
    summary.p99 = percentile(values, 0.99);
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    summary.min = *low;
    summary.max = *high;
    if (values.size() > 1) {
        double mean = 0;
        for (const double v : values) mean += v;
        mean /= static_cast<double>(values.size());
        double squares = 0;
        for (const double v : values) squares += (v - mean) * (v - mean);
        summary.sd = std::sqrt(squares / static_cast<double>(values.size() - 1));
    }
    return summary;
}

RowCheck check_rows(const std::vector<MadeTrial>& made, const std::vector<testing::ClipboardRow>& rows,
                    std::size_t neighbourhood) {
    RowCheck check;
    check.missing = made.size() > rows.size() ? made.size() - rows.size() : 0;
    check.extra = rows.size() > made.size() ? rows.size() - made.size() : 0;
    const auto distance = [](const testing::ClipboardRow& row, const MadeTrial& trial) {
        return std::abs(row.visual_ms - trial.hold_ms) + std::abs(row.second_ms - trial.second_ms);
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const testing::ClipboardRow& row = rows[i];
        // A row beyond the last trial counts here as well as in extra. Skipping it keeps made[i]
        // in bounds, and with no trials it keeps made.size() - 1 below from wrapping around.
        if (row.number != static_cast<int>(i + 1) || i >= made.size()) {
            ++check.out_of_place;
            continue;
        }
        const double own = distance(row, made[i]);
        // The indexes are unsigned, so the subtraction is made only when it cannot drop below
        // zero.
        const std::size_t first = i > neighbourhood ? i - neighbourhood : 0;
        const std::size_t last = std::min(made.size() - 1, i + neighbourhood);
        for (std::size_t j = first; j <= last; ++j) {
            // Only a strictly nearer trial counts, so a tie leaves the row in place. The break
            // counts a row once, however many neighbours are nearer.
            if (j != i && distance(row, made[j]) < own) {
                ++check.out_of_place;
                break;
            }
        }
    }
    return check;
}

SeparatedIntervals::SeparatedIntervals(double low_ms, double high_ms, double separation_ms,
                                       std::size_t remembered)
    : low_(low_ms), high_(high_ms), separation_(separation_ms), remembered_(remembered) {
    if (!(low_ms < high_ms))
        throw std::invalid_argument("An interval range needs its low end below its high end");
    // Each remembered interval shuts out at most 2 x separation of the range; some must stay open.
    if (2.0 * separation_ms * static_cast<double>(remembered) >= high_ms - low_ms) {
        throw std::invalid_argument("The interval range is too narrow for the separation asked");
    }
}

// Draws again until the value is far enough from the remembered ones. The constructor's width
// check guarantees that part of the range stays open, so the loop can succeed; with 150 to 600,
// separation 60 and three remembered, at most 360 of 450 ms are shut out.
double SeparatedIntervals::next(std::mt19937_64& random) {
    std::uniform_real_distribution<double> draw(low_, high_);
    double value = 0;
    for (;;) {
        value = draw(random);
        const bool apart = std::all_of(recent_.begin(), recent_.end(), [&](double earlier) {
            return std::abs(value - earlier) >= separation_;
        });
        if (apart) break;
    }
    recent_.push_back(value);
    // Drops the oldest draw, which stands first, so the list never outgrows the limit the
    // constructor's check assumed.
    if (recent_.size() > remembered_) recent_.erase(recent_.begin());
    return value;
}

int whole_number(const std::string& text, const std::string& option, int low, int high) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Comparing the characters used with the length refuses trailing text: "12x" converts to 12
    // but uses two of three characters.
    if (used != text.size() || value < low || value > high) {
        throw std::runtime_error(option + " needs a whole number from " + std::to_string(low) + " to " +
                                 std::to_string(high) + ", not \"" + text + "\"");
    }
    return value;
}

std::uint64_t seed_number(const std::string& text, const std::string& option) {
    std::size_t used = 0;
    std::uint64_t value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size()) throw std::runtime_error(option + " needs a whole number, not \"" + text + "\"");
    return value;
}

bool walk_options(int argc, char** argv,
                  const std::function<bool(const std::string&, const OptionValue&)>& take,
                  const std::function<void(std::ostream&)>& usage) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            usage(std::cout);
            return false;
        }
        // Calling this moves the loop's own index past the value, so that word is not taken as an
        // option next. It refers to locals of this pass and must be called while take is running,
        // once for each word wanted.
        const OptionValue value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(option + " needs a value");
            return argv[++i];
        };
        if (!take(option, value)) throw std::runtime_error("Unknown option \"" + option + "\" (see --help)");
    }
    return true;
}

}  // namespace velantis::bench
