// The figures of a run that the Data page shows under its table: for each of the two times the
// count, mean, median, standard deviation and range, and the early releases. Display-free.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/run/trial.h"

namespace velantis {

struct TimeSummary {
    std::size_t count = 0;
    double mean = 0;
    double median = 0;  // the mean of the two middle values for an even count
    double sd = 0;      // sample standard deviation (divided by count - 1); 0 for a single value
    double min = 0;
    double max = 0;
};

// The figures of a series of times in ms, in any order; none for an empty series. Identical values
// give exactly that value as the mean and an SD of exactly 0.
std::optional<TimeSummary> summarize_times(const std::vector<double>& times_ms);

// "n 12 · mean 234.567 · median 230.000 · SD 20.123 · min 201.000 · max 280.500": every figure with
// three decimals and a point whatever the locale; "n 0" for none. The same text serves as a label
// and as an accessible description.
std::string summary_text(const std::optional<TimeSummary>& summary);

struct RunSummary {
    std::optional<TimeSummary> visual;  // the visual times of the recorded trials
    std::optional<TimeSummary> second;  // the second-button times
    int early_releases = 0;             // the releases before the disc over the whole run
};

// The summary of the recorded trials, with the times as the data table shows them.
RunSummary summarize_run(const std::vector<Trial>& trials);

}  // namespace velantis
