// The timing benchmark's figures: the errors of the recorded times against the
// times made, where the time goes, and their printing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <vector>

#include "bench/timing_options.h"
#include "bench/timing_trials.h"

namespace velantis::bench {

// Every series in ms.
struct Figures {
    std::vector<double> visual_error;
    std::vector<double> second_error;
    std::vector<double> lateness;
    std::size_t negative_times = 0;
    std::size_t visual_short = 0;  // shorter than the truth by more than the clock's 1 ms
    std::size_t second_short = 0;
    // From the server's stamps of our own events (ms).
    std::vector<double> stamp_lag;            // stamp's middle - our moment
    std::vector<double> damage_read_after;    // damage report read - start of its stamp's millisecond
    std::vector<double> seen_after_deadline;  // seen onset - (press stamp's middle + delay)
    std::vector<double>
        program_onset_early;               // seen onset - program's onset (release stamp's middle - visual)
    std::vector<double> second_vs_stamps;  // recorded second - (right stamp - release stamp)
};

Figures figures_of(const BuildRun& run, const Options& options, bool stamps_usable);

void print_references(std::ostream& out, const Options& options);
void print_build(std::ostream& out, const BuildRun& run, const Figures& f);
void print_comparison(std::ostream& out, const Figures& event, const Figures& poll);
void print_stamp_diagnostics(std::ostream& out, const Figures& event, const Figures& poll,
                             Micros idle_round_trip, Micros busy_round_trip);
void write_csv(const std::filesystem::path& path, const std::vector<const BuildRun*>& runs,
               const Options& options);

}  // namespace velantis::bench
