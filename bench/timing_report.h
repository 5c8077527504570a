// The timing benchmark's figures: the errors of the recorded times against the
// times made, the disc's delay and refresh against the ones drawn, where the
// time goes, and their printing: one block per run, one table per display
// condition with its runs side by side, and every trial in a CSV file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "bench/timing_options.h"
#include "bench/timing_trials.h"

namespace velantis::bench {

// Every series in ms unless named otherwise.
struct Figures {
    std::vector<double> visual_error;      // recorded - true
    std::vector<double> visual_abs_error;  // |recorded - true|
    std::vector<double> second_error;
    std::vector<double> delay_error;         // actual delay (onset seen - press) - drawn delay
    std::vector<double> delay_error_frames;  // the same in refresh intervals
    std::vector<double> seen_after_report;   // onset seen - the display's report of the presentation
    std::size_t negative_times = 0;
    std::size_t visual_short = 0;  // shorter than the truth by more than kVisualShortMs
    std::size_t second_short = 0;  // shorter than the truth by more than the stamps' 1 ms
    // The refresh the disc came on against the one targeted, for the trials placed on the refresh
    // grid: from the display's report of the program's presentation when there was one, otherwise
    // the first refresh at or after the onset seen.
    std::size_t placed = 0;
    std::size_t on_target = 0;
    std::size_t missed = 0;           // on a later refresh
    std::size_t early = 0;            // on an earlier one
    std::size_t reported = 0;         // trials with the presentation reported by the display
    std::size_t dropped = 0;          // presentations the display reported it dropped
    std::size_t presented_twice = 0;  // trials with more than one presentation reported
    // From the server's stamps of our own events.
    std::vector<double> stamp_lag;            // stamp's middle - our moment
    std::vector<double> damage_read_after;    // damage report read - start of its stamp's millisecond
    std::vector<double> program_onset_early;  // onset seen - program's onset (release stamp - visual)
    std::vector<double> second_vs_stamps;     // recorded second - (right stamp - release stamp)
    std::vector<double> onset_vs_report;      // program's onset - the display's report of the presentation
    // The same trials timed by the whole-millisecond rule (each button time the middle of its
    // stamp's millisecond), from the same events' stamps: the visual time where the program took the
    // display's report as its onset, the second-button time wherever both stamps were heard.
    std::vector<double> visual_error_whole_ms;
    std::vector<double> second_error_whole_ms;
};

constexpr double kVisualShortMs = 0.2;

Figures figures_of(const BuildRun& run, const Options& options, bool stamps_usable);

struct Goal;

// A figure each display condition's table shows for each of its runs; the summary keeps them too.
struct KeyFigure {
    const char* label;
    int decimals;
    const Goal* goal;  // none when the figure has no goal
    std::optional<double> (*of)(const BuildRun&, const Figures&);
};
// In the order they are printed and kept.
const std::vector<KeyFigure>& key_figures();

// One run's key figures, in the order of key_figures(), under a column name. The goals are printed
// beside the columns that have `goals` set.
struct KeyColumn {
    std::string name;
    std::vector<std::optional<double>> values;
    bool goals = false;
};
KeyColumn key_column(const std::string& name, const BuildRun& run, const Figures& f, bool goals);
void print_key_table(std::ostream& out, const std::vector<KeyColumn>& columns);

// The runs of one display condition, side by side.
struct ConditionTable {
    std::string title;
    std::vector<std::string> about;  // lines said above the table
    std::vector<KeyColumn> columns;
    std::vector<std::string> notes;  // lines said below the table
};

void print_references(std::ostream& out, const Options& options);
void print_run(std::ostream& out, const BuildRun& run, const Figures& f);
void print_condition(std::ostream& out, const ConditionTable& table);
void print_legend(std::ostream& out, Micros idle_round_trip, Micros busy_round_trip);

// Writes every trial of the runs, each row named by its condition and run; adds to a file that has
// the same columns, starts a new one otherwise. Throws std::runtime_error when it cannot, or when
// the file has other columns.
void write_csv(const std::filesystem::path& path, const std::string& condition,
               const std::vector<const BuildRun*>& runs, const Options& options);

}  // namespace velantis::bench
