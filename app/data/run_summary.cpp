/*
 * Turns a run's trials into two independent series of times, reduces each to its figures and
 * formats them as text. summarize_run collects the series and hands each to summarize_times, whose
 * empty result for an empty series is what summary_text shows as a bare zero count. No state is
 * kept between calls.
 */
#include "app/data/run_summary.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace velantis {

namespace {

// Three decimals and a point, whatever the locale; a value that rounds to zero never shows a sign.
std::string three_decimals(double value) {
    // Large enough for any finite double: up to 309 digits before the point, plus sign, point and
    // three decimals.
    std::array<char, 400> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 3);
    if (error != std::errc{}) throw std::runtime_error("Cannot format a summary figure as text");
    std::string text(buffer.data(), end);
    if (text == "-0.000") text.erase(0, 1);
    return text;
}

}  // namespace

std::optional<TimeSummary> summarize_times(const std::vector<double>& times_ms) {
    if (times_ms.empty()) return std::nullopt;
    std::vector<double> sorted = times_ms;
    std::sort(sorted.begin(), sorted.end());
    TimeSummary summary;
    summary.count = sorted.size();
    summary.min = sorted.front();
    summary.max = sorted.back();
    // For 10, 20, 30, 40 middle is 2, so the median is (20 + 30) / 2 = 25; for three values it is
    // the one at index 1.
    const std::size_t middle = sorted.size() / 2;
    summary.median = sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    // Also taken by a single value, which keeps the divisor count - 1 below from being 0; sd stays
    // at its default 0.
    if (summary.min == summary.max) {
        summary.mean = summary.min;
        return summary;
    }
    long double sum = 0;
    for (const double t : sorted) sum += t;
    const long double mean = sum / static_cast<long double>(sorted.size());
    long double squares = 0;
    for (const double t : sorted) squares += (t - mean) * (t - mean);
    summary.mean = static_cast<double>(mean);
    // For 10, 20, 30 the squares sum to 200, and 200 / 2 gives an SD of 10.
    summary.sd = static_cast<double>(std::sqrt(squares / static_cast<long double>(sorted.size() - 1)));
    return summary;
}

std::string summary_text(const std::optional<TimeSummary>& summary) {
    if (!summary) return "n 0";
    return "n " + std::to_string(summary->count) + " · mean " + three_decimals(summary->mean) + " · median " +
           three_decimals(summary->median) + " · SD " + three_decimals(summary->sd) + " · min " +
           three_decimals(summary->min) + " · max " + three_decimals(summary->max);
}

RunSummary summarize_run(const std::vector<Trial>& trials) {
    std::vector<double> visual;
    std::vector<double> second;
    visual.reserve(trials.size());
    second.reserve(trials.size());
    RunSummary summary;
    for (const Trial& trial : trials) {
        visual.push_back(trial.visual_ms());
        second.push_back(trial.second_ms());
        summary.early_releases += trial.early_releases_before;
    }
    summary.visual = summarize_times(visual);
    summary.second = summarize_times(second);
    return summary;
}

}  // namespace velantis
