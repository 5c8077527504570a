// The display's refresh as the program learns it from the display system's
// reports: each report pairs a refresh count (MSC) with the moment of that
// refresh (UST, microseconds on the monotonic clock). From them it works out
// the refresh interval and which refresh is the first at or after a deadline.
// No display: the reports come in as values, so any rate can be tried.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "platform/display/mono_time.h"

namespace velantis {

struct RefreshReport {
    std::uint64_t msc = 0;  // the refresh count
    MonoTime ust = 0;       // when that refresh happened
};

// A refresh chosen for a stimulus, and when it is expected.
struct RefreshTarget {
    std::uint64_t msc = 0;
    MonoTime expected_at = 0;
};

// The refreshes are fitted as a straight line through the latest reports, so
// that the jitter of single stamps averages out and a few late ones (a busy
// machine) do not tilt it.
class RefreshClock {
  public:
    // Takes a report; a second one of the same refresh is dropped. A single
    // report off the line learnt so far (by more than a third of an interval,
    // or four times the line's own uncertainty there, whichever is more) is
    // set aside, and dropped when the next is on the line: a display answers
    // at once, off its refreshes, when asked about one that has passed. Three
    // in a row mean the rate or the count changed, and the line is fitted
    // again from them alone. A count that goes back starts the line again
    // from that report, and the interval is then unknown (known() false)
    // until another report gives it; so it is after reports that give no
    // display's rate (an interval outside 2 to 100 ms).
    void add(const RefreshReport& report);

    // Whether two reports far enough apart gave an interval.
    [[nodiscard]] bool known() const { return interval_us_ > 0; }
    // The refresh interval in µs, and the rate in Hz (0 while unknown).
    [[nodiscard]] double interval_us() const { return interval_us_; }
    [[nodiscard]] double rate_hz() const { return known() ? 1e6 / interval_us_ : 0; }

    // The first refresh expected at or after `due`; none while the interval is
    // unknown.
    [[nodiscard]] std::optional<RefreshTarget> first_at_or_after(MonoTime due) const;
    // The moment a refresh is expected (the interval must be known).
    [[nodiscard]] MonoTime expected_at(std::uint64_t msc) const;

  private:
    void fit();
    // The standard error of the line's moment for refresh `msc`, in µs.
    [[nodiscard]] double uncertainty_at(std::uint64_t msc) const;

    std::deque<RefreshReport> reports_;   // the latest, oldest first
    std::deque<RefreshReport> off_line_;  // reports in a row that did not fit
    double interval_us_ = 0;
    double intercept_us_ = 0;   // the fitted moment of refresh reports_.back().msc
    double scatter_us_ = 0;     // of the reports about the line
    double mean_frames_ = 0;    // the reports' mean count, from the latest
    double spread_frames_ = 1;  // their sum of squared counts about that mean
    double count_ = 0;
};

// A stimulus meant for `target` missed its refresh when it was shown on a
// later one, or later than half an interval after the moment the target was
// expected (a display shows a picture that came too late at once, under the
// count of the refresh just passed).
bool refresh_missed(const RefreshTarget& target, const RefreshReport& shown, double interval_us);

}  // namespace velantis
