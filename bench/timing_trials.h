// The timing benchmark's trials on one build: the program started, driven
// through its trials with the observer, and its rows read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/timing_options.h"
#include "tests/support/clipboard_rows.h"
#include "tests/support/x_observer.h"

namespace velantis::bench {

using testing::DamageSeen;

// One trial as the benchmark made and saw it. Times in µs on CLOCK_MONOTONIC.
struct Trial {
    Micros press = 0;  // each event: the moment just before it was handed to the server
    DamageSeen onset;
    Micros release = 0;
    Micros right = 0;
    // The server's stamps of the three timed events, each when it was heard.
    std::optional<std::uint32_t> press_ms;
    std::optional<std::uint32_t> release_ms;
    std::optional<std::uint32_t> right_ms;

    double hold_ms() const { return static_cast<double>(release - onset.arrival) / 1000.0; }
    double second_ms() const { return static_cast<double>(right - release) / 1000.0; }
};

// How busy the machine was while the trials ran, in seconds of processor time.
struct MachineUse {
    double wall = 0;
    unsigned processors = 0;
    double busy = 0;       // all processes
    double total = 0;      // all processors' time, busy or idle
    double benchmark = 0;  // this process
    double program = 0;    // the program under test
};

struct BuildRun {
    std::string name;
    std::filesystem::path program;
    std::vector<Trial> trials;
    std::vector<testing::ClipboardRow> rows;
    RowCheck check;
    std::size_t disc_not_seen = 0;
    double pixel_read_us = 0;
    MachineUse use;
};

// Starts the program file with the options' settings, makes the options' number of trials on it
// (repeating an attempt whose disc did not show) and reads the copied rows back.
BuildRun run_build(const std::string& name, const std::filesystem::path& program_file, const Options& options,
                   testing::XObserver& observer, std::mt19937_64& random);

}  // namespace velantis::bench
