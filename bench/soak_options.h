// The soak's command line, and the delays and intervals its trials are made of.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>

#include "tests/support/monotonic_clock.h"

namespace velantis::bench {

using testing::Micros;

constexpr int kSoakMaxTrials = 10000;  // the most trials a settings file can ask for
// The delay range in the settings: 20 to 29 ms.
constexpr int kDelayStartMs = 20;
constexpr int kDelayEndMs = 30;
constexpr double kHoldLowMs = 5;  // from the disc seen to the left release
constexpr double kHoldHighMs = 15;
constexpr double kGapLowMs = 5;  // from the left release to the right press
constexpr double kGapHighMs = 15;
constexpr Micros kDiscTimeoutUs = 3'000'000;     // beyond the delay, before an attempt is given up
constexpr Micros kCaptionTimeoutUs = 3'000'000;  // from the right press to the result caption
constexpr Micros kDiscGoneTimeoutUs = 2'000'000;
constexpr int kMemoryTrial = 100;  // the early memory reading, once the run is under way

struct SoakOptions {
    int trials = kSoakMaxTrials;
    std::uint64_t seed = 0;
    bool seed_given = false;
    std::filesystem::path program;
};

void print_soak_usage(std::ostream& out);

// Reads the arguments over the defaults given. Returns none when only the usage was asked for;
// throws std::runtime_error naming a wrong argument.
std::optional<SoakOptions> parse_soak_options(int argc, char** argv, SoakOptions defaults);

}  // namespace velantis::bench
