// The timing benchmark's trials on one build: the program started, driven
// through its trials with the observer, and its rows read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/timing_options.h"
#include "platform/display/refresh_clock.h"
#include "platform/display/x_present_refresh.h"
#include "tests/support/clipboard_rows.h"
#include "tests/support/x_observer.h"

namespace velantis::bench {

class CompositorView;
using testing::DamageSeen;

// One run: a build started with its environment, its window maximised or on the whole screen.
struct RunSetup {
    std::string name;
    std::filesystem::path program;
    std::vector<std::pair<std::string, std::string>> environment;  // set for the program
    bool full_screen = false;                                      // F11 after start
};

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

    // The display's refreshes, on the benchmark's fit of the display's reports as it stood at the
    // press (the program chooses its refresh from such a fit too).
    // None when the fit gave no interval at the press (it was learning the refreshes anew).
    double interval_us = 0;
    std::optional<RefreshTarget> target;  // the first refresh at or after the press stamp + the drawn delay
    std::optional<RefreshTarget> seen_refresh;  // the first refresh at or after the onset seen
    // The program's presentation that the display reported between press and release, and how
    // many it reported there.
    std::optional<PresentCompletion> presented;
    std::size_t presentations = 0;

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
    RunSetup setup;
    std::vector<Trial> trials;
    std::vector<testing::ClipboardRow> rows;
    RowCheck check;
    std::size_t disc_not_seen = 0;
    double pixel_read_us = 0;
    double interval_us = 0;  // the refresh interval fitted at the end
    // With a compositing manager, looked at before each press: at how many presses it could be told
    // whether the window was drawn off screen for the compositing manager (redirected), and at how
    // many it was.
    std::size_t composition_checked = 0;
    std::size_t redirected = 0;
    MachineUse use;
};

// Starts the program with the options' settings and the setup's environment and window, makes the
// options' number of trials on it (repeating an attempt whose disc did not show), hearing the
// display's refresh reports for its window, and reads the copied rows back. `compositor` is given
// when a compositing manager runs.
BuildRun run_build(const RunSetup& setup, const Options& options, testing::XObserver& observer,
                   const CompositorView* compositor, std::mt19937_64& random);

}  // namespace velantis::bench
