// The arithmetic of the timing benchmark, free of any display: summaries of a
// series of errors, recorded rows matched with the trials that were made, the
// random intervals the benchmark chooses, and its command-line numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <random>
#include <string>
#include <vector>

#include "tests/support/clipboard_rows.h"

namespace velantis::bench {

// One series summed up, in the series' unit. Empty series give all zeros and count 0.
struct Summary {
    std::size_t count = 0;
    double median = 0;
    double sd = 0;  // sample standard deviation (n - 1); 0 for fewer than two values
    double p01 = 0;
    double p25 = 0;
    double p75 = 0;
    double p99 = 0;
    double min = 0;
    double max = 0;
};

// The value below which `fraction` (0..1) of the series lies, interpolated linearly between the two
// nearest ranks (the first value for 0, the last for 1). Throws std::invalid_argument for an empty
// series or a fraction outside 0..1.
double percentile(std::vector<double> values, double fraction);

Summary summarize(const std::vector<double>& values);

// What the benchmark made in one trial, in ms: the hold from the disc seen to the left release and
// the interval from the left release to the right press.
struct MadeTrial {
    double hold_ms = 0;
    double second_ms = 0;
};

struct RowCheck {
    std::size_t missing = 0;       // trials made without a row
    std::size_t extra = 0;         // rows without a trial
    std::size_t out_of_place = 0;  // rows numbered wrongly or closer to another trial than to their own
};

// Matches row i with trial i. A row is out of place when its number is not i + 1, or when its two
// times lie nearer (summed absolute differences) to a trial up to `neighbourhood` places away than to
// trial i: the sign of a lost, doubled or swapped trial. The benchmark keeps neighbouring trials'
// intervals well apart, so that a row's own error does not make it look like its neighbour's.
RowCheck check_rows(const std::vector<MadeTrial>& made, const std::vector<testing::ClipboardRow>& rows,
                    std::size_t neighbourhood = 3);

// Draws intervals uniformly from [low, high] ms, each at least `separation` ms away from the
// `remembered` intervals drawn just before it, so that trials near each other stay distinguishable.
class SeparatedIntervals {
  public:
    SeparatedIntervals(double low_ms, double high_ms, double separation_ms, std::size_t remembered = 3);
    double next(std::mt19937_64& random);

  private:
    double low_;
    double high_;
    double separation_;
    std::size_t remembered_;
    std::vector<double> recent_;
};

// Command-line numbers: the whole text must be the number, within its range;
// otherwise an error that names the option.
int whole_number(const std::string& text, const std::string& option, int low, int high);
std::uint64_t seed_number(const std::string& text, const std::string& option);

// Walks the command line. `take(option, value)` handles one option and returns false for one it does
// not know; calling `value()` reads the text after the option (an error when there is none). --help
// and -h print `usage` to standard output and make the walk return false; an unknown option is an
// error that points to --help.
using OptionValue = std::function<std::string()>;
bool walk_options(int argc, char** argv,
                  const std::function<bool(const std::string&, const OptionValue&)>& take,
                  const std::function<void(std::ostream&)>& usage);

}  // namespace velantis::bench
