#include "platform/display/refresh_clock.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace velantis {

namespace {

// Rates outside this range are not a display's refresh: reports that give one
// are taken as a jump of the count, and the line is unknown until the latest
// report and those after it give one.
constexpr double kShortestIntervalUs = 1e6 / 500;
constexpr double kLongestIntervalUs = 1e6 / 10;
// How many of the latest reports the line goes through.
constexpr std::size_t kReportsKept = 64;
// The least scatter of reports assumed: a display's stamps are no finer.
constexpr double kLeastScatterUs = 20;

// The value at which half the weight lies on either side.
double weighted_median(std::vector<std::pair<double, double>>& values) {
    std::sort(values.begin(), values.end());
    double total = 0;
    for (const auto& [value, weight] : values) total += weight;
    double below = 0;
    for (const auto& [value, weight] : values) {
        below += weight;
        if (below >= total / 2) return value;
    }
    return values.back().first;
}

double median(std::vector<double>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1) return *middle;
    return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

}  // namespace

void RefreshClock::add(const RefreshReport& report) {
    if (!reports_.empty()) {
        const RefreshReport& last = reports_.back();
        // The same refresh again (two requests answered together): the first
        // report of it stands.
        if (report.msc == last.msc) return;
        if (report.msc < last.msc) {
            reports_.clear();  // the count went back: another display or another count
        } else if (known() && std::abs(static_cast<double>(report.ust - expected_at(report.msc))) >
                                  std::max(interval_us_ / 3, 4 * uncertainty_at(report.msc))) {
            off_line_.push_back(report);
            if (off_line_.size() < 3) return;
            // Three in a row off the line: the line is fitted again from
            // them alone (and is unknown when they give no display's rate).
            reports_ = std::exchange(off_line_, {});
            fit();
            return;
        }
    }
    off_line_.clear();
    reports_.push_back(report);
    if (reports_.size() > kReportsKept) reports_.pop_front();
    fit();
}

// A line through the kept reports, in frames and µs from the latest: its
// slope the median of the slopes between every two reports and its offset
// the median of what is left (after Theil and Sen), so that a few stamps made
// late by a busy machine do not tilt it. The scatter about it gives the line's
// uncertainty.
void RefreshClock::fit() {
    interval_us_ = 0;
    if (reports_.size() < 2) return;
    const RefreshReport& last = reports_.back();
    std::vector<double> xs;
    std::vector<double> ys;
    for (const RefreshReport& r : reports_) {
        xs.push_back(-static_cast<double>(last.msc - r.msc));
        ys.push_back(static_cast<double>(r.ust - last.ust));
    }
    // Each pair's slope weighs as many frames as lie between the two: a pair
    // far apart pins the interval down far better than neighbours do.
    std::vector<std::pair<double, double>> slopes;
    for (std::size_t a = 0; a < xs.size(); ++a) {
        for (std::size_t b = a + 1; b < xs.size(); ++b) {
            slopes.emplace_back((ys[b] - ys[a]) / (xs[b] - xs[a]), xs[b] - xs[a]);
        }
    }
    const double slope = weighted_median(slopes);
    if (!(slope >= kShortestIntervalUs && slope <= kLongestIntervalUs)) {
        // No display refreshes like that: start again from the latest report.
        reports_.erase(reports_.begin(), reports_.end() - 1);
        return;
    }
    std::vector<double> offsets;
    for (std::size_t k = 0; k < xs.size(); ++k) offsets.push_back(ys[k] - slope * xs[k]);
    interval_us_ = slope;
    intercept_us_ = median(offsets);
    const auto n = static_cast<double>(xs.size());
    double squares = 0;
    double sx = 0;
    double sxx = 0;
    for (std::size_t k = 0; k < xs.size(); ++k) {
        const double off = offsets[k] - intercept_us_;
        squares += off * off;
        sx += xs[k];
        sxx += xs[k] * xs[k];
    }
    scatter_us_ = std::max(kLeastScatterUs, n > 2 ? std::sqrt(squares / (n - 2)) : kLeastScatterUs);
    mean_frames_ = sx / n;
    spread_frames_ = sxx - sx * sx / n;
    count_ = n;
}

double RefreshClock::uncertainty_at(std::uint64_t msc) const {
    const double frames = static_cast<double>(static_cast<std::int64_t>(msc - reports_.back().msc));
    const double from_middle = frames - mean_frames_;
    return scatter_us_ * std::sqrt(1 / count_ + from_middle * from_middle / spread_frames_);
}

MonoTime RefreshClock::expected_at(std::uint64_t msc) const {
    const RefreshReport& last = reports_.back();
    const double frames = static_cast<double>(static_cast<std::int64_t>(msc - last.msc));
    return last.ust + static_cast<MonoTime>(std::llround(intercept_us_ + frames * interval_us_));
}

std::optional<RefreshTarget> RefreshClock::first_at_or_after(MonoTime due) const {
    if (!known()) return std::nullopt;
    const std::uint64_t latest = reports_.back().msc;
    const double frames = std::ceil(static_cast<double>(due - expected_at(latest)) / interval_us_);
    std::uint64_t msc = latest + static_cast<std::uint64_t>(std::max(frames, 1.0));
    // Rounding to whole µs must not put the target before `due`, nor leave an
    // earlier refresh at or after it.
    while (expected_at(msc) < due) ++msc;
    while (msc > latest + 1 && expected_at(msc - 1) >= due) --msc;
    return RefreshTarget{msc, expected_at(msc)};
}

}  // namespace velantis

namespace velantis {

bool refresh_missed(const RefreshTarget& target, const RefreshReport& shown, double interval_us) {
    return shown.msc > target.msc || static_cast<double>(shown.ust - target.expected_at) > interval_us / 2;
}

}  // namespace velantis
