// The timing benchmark's command line, and the intervals its trials are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>

#include "tests/support/monotonic_clock.h"

namespace velantis::bench {

using testing::Micros;

constexpr int kMaxTrials = 10000;  // the most trials a settings file can ask for
constexpr double kHoldLowMs = 150;
constexpr double kHoldHighMs = 600;
constexpr double kSecondLowMs = 100;
constexpr double kSecondHighMs = 400;
// Neighbouring trials' intervals are kept this far apart, so that a shifted row shows.
constexpr double kHoldSeparationMs = 60;
constexpr double kSecondSeparationMs = 40;
constexpr std::size_t kSeparatedNeighbours = 3;
constexpr Micros kRightHoldUs = 40'000;  // how long the right button stays down
constexpr double kPauseLowMs = 60;       // between one trial's end and the next press
constexpr double kPauseHighMs = 160;
constexpr Micros kDiscTimeoutUs = 3'000'000;  // beyond the delay, before a trial is given up

struct Options {
    int trials = 200;
    bool load = false;
    // The display runs a compositing manager: the windowed and full-screen runs of the third display
    // condition, instead of the first two.
    bool compositor = false;
    int delay_ms = 300;
    std::uint64_t seed = 0;
    bool seed_given = false;
    std::filesystem::path csv;
    std::filesystem::path summary_file;   // each run's key figures are added to it
    std::filesystem::path print_summary;  // only print the runs recorded in this file
    std::filesystem::path program;
    std::filesystem::path baseline;
};

void print_usage(std::ostream& out);

// Reads the arguments over the defaults given. Returns none when only the usage was asked for;
// throws std::runtime_error naming a wrong argument.
std::optional<Options> parse_options(int argc, char** argv, Options defaults);

}  // namespace velantis::bench
