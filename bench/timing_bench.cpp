// The timing benchmark: runs trials on the event-time program and on the
// comparison build that polls every 20 ms and times events when their
// handlers run, in the same run, on the same X server, and prints how far the
// recorded times lie from the times the benchmark made.
//
// Each trial: left press; the disc's onset is taken from the server's damage
// report of the drawing that put it on screen; left release after a random
// hold counted from that onset; right press after a second random interval.
// At the end the data table is copied to the clipboard and read back.
//
//   timing_bench [--trials N] [--load] [--delay MS] [--seed S] [--csv FILE]
//                [--program PATH] [--baseline PATH]
//
// DISPLAY must name an X server with the XTest, DAMAGE and X Input 2 extensions
// and a window manager that maximises windows (scripts/with-xvfb.sh gives both).
// It prints figures; it sets no limits and fails only when it cannot measure.
//
// The command line is read in timing_options.cpp, the trials are made in
// timing_trials.cpp and the figures worked out and printed in timing_report.cpp.
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/cpu_load.h"
#include "bench/report_format.h"
#include "bench/timing_options.h"
#include "bench/timing_report.h"
#include "bench/timing_trials.h"
#include "tests/support/x_observer.h"

#ifndef VELANTIS_PROGRAM
#define VELANTIS_PROGRAM ""
#endif
#ifndef VELANTIS_POLL_BASELINE_PROGRAM
#define VELANTIS_POLL_BASELINE_PROGRAM ""
#endif

namespace velantis::bench {
namespace {

using testing::now_us;
using testing::sleep_until_us;
using testing::us_to_ms;

int run(const Options& options) {
    const Micros began = now_us();
    const std::uint64_t seed = options.seed_given ? options.seed : std::random_device{}();
    std::mt19937_64 random(seed);

    // The busy processes start first, before any X connection exists to be shared with them.
    std::unique_ptr<CpuLoad> load;
    if (options.load) load = std::make_unique<CpuLoad>();

    testing::XObserver observer;
    Micros round_trip = 0;
    const bool stamps_usable = observer.server_clock_agrees(2, &round_trip);
    // Round trips to a server that has slept for a while, and to one that has just worked.
    std::vector<double> idle_trips;
    std::vector<double> busy_trips;
    for (int i = 0; i < 10; ++i) {
        sleep_until_us(now_us() + 100'000);
        idle_trips.push_back(static_cast<double>(observer.round_trip()));
        busy_trips.push_back(static_cast<double>(observer.round_trip()));
    }
    const auto idle_round_trip = static_cast<Micros>(percentile(idle_trips, 0.5));
    const auto busy_round_trip = static_cast<Micros>(percentile(busy_trips, 0.5));

    std::cout << "Velantis timing benchmark: " << options.trials << " trials per build, "
              << (load ? "under load (" + std::to_string(load->size()) +
                             " busy-loop processes, one per processor)"
                       : std::string("no load"))
              << ", seed " << seed << "\n";
    std::cout << "X server clock " << (stamps_usable ? "agrees" : "does NOT agree")
              << " with CLOCK_MONOTONIC (round trip " << fixed(us_to_ms(round_trip), 3) << " ms)\n";
    print_references(std::cout, options);
    std::cout << std::endl;

    const BuildRun event = run_build("event-time build", options.program, options, observer, random);
    const BuildRun poll = run_build("poll baseline", options.baseline, options, observer, random);
    load.reset();

    const Figures event_figures = figures_of(event, options, stamps_usable);
    const Figures poll_figures = figures_of(poll, options, stamps_usable);
    std::cout
        << "\nOnset seen through DAMAGE reports, waited for without polling. (A tight pixel poll, one read\n"
           "taking "
        << fixed(event.pixel_read_us / 1000.0, 3)
        << " ms, would keep a processor and the X server busy just when the program needs them.)\n"
           "rSD: (p75 - p25) / 1.349, the SD of a normal spread with the same middle half; single late\n"
           "events, such as other work on the machine causes, do not move it.\n";
    print_build(std::cout, event, event_figures);
    print_build(std::cout, poll, poll_figures);
    print_comparison(std::cout, event_figures, poll_figures);
    if (stamps_usable) {
        print_stamp_diagnostics(std::cout, event_figures, poll_figures, idle_round_trip, busy_round_trip);
    }
    if (!options.csv.empty()) {
        write_csv(options.csv, {&event, &poll}, options);
        std::cout << "\nEvery trial's figures: " << options.csv.string() << "\n";
    }
    std::cout << "\nTotal run time " << fixed(us_to_ms(now_us() - began) / 1000.0, 1) << " s\n";
    return 0;
}

}  // namespace
}  // namespace velantis::bench

int main(int argc, char** argv) {
    try {
        velantis::bench::Options defaults;
        defaults.program = VELANTIS_PROGRAM;
        defaults.baseline = VELANTIS_POLL_BASELINE_PROGRAM;
        const std::optional<velantis::bench::Options> options =
            velantis::bench::parse_options(argc, argv, std::move(defaults));
        if (!options) return 0;
        return velantis::bench::run(*options);
    } catch (const std::exception& error) {
        std::cerr << "timing_bench: " << error.what() << "\n";
        return 1;
    }
}