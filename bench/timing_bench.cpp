// The timing benchmark: runs trials on the event-time program and on the
// comparison build that polls every 20 ms and times events when their
// handlers run, on the same X server, and prints how far the recorded times
// lie from the times the benchmark made, and on which display refresh the disc
// came against the one it was due on.
//
// Each trial: left press; the disc's onset is taken from the server's damage
// report of the drawing that put it on screen; left release after a random
// hold counted from that onset; right press after a second random interval.
// The display's refresh reports for the program's window are heard on an X
// Present connection of the benchmark's own. At the end the data table is
// copied to the clipboard and read back.
//
// One display condition per call, one table each:
//   without --compositor: 1. the event-time program with its refresh reports
//     turned off (it draws the disc at once at its deadline), 2. the program
//     as it is (the disc presented on a display refresh), the poll baseline
//     beside both;
//   with --compositor: 3. the event-time program and the poll baseline in a
//     window, and the event-time program full screen (F11).
// scripts/bench.sh calls it once for each display and prints the summary of
// both (--summary-file, --print-summary).
//
// DISPLAY must name an X server with the XTest, DAMAGE, X Input 2 and X Present
// extensions and a window manager that maximises windows (scripts/with-xvfb.sh
// gives all). It prints figures; it sets no limits and fails only when it
// cannot measure.
//
// The command line is read in timing_options.cpp, the trials are made in
// timing_trials.cpp, the figures worked out and printed in timing_report.cpp
// and the summary kept in timing_summary.cpp.
#include <stdlib.h>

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
#include "bench/compositor_view.h"
#include "bench/cpu_load.h"
#include "bench/desktop_panel.h"
#include "bench/report_format.h"
#include "bench/timing_options.h"
#include "bench/timing_report.h"
#include "bench/timing_summary.h"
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

constexpr char kRefreshReports[] = "VELANTIS_REFRESH_REPORTS";

// One run's trials and figures.
struct Measured {
    BuildRun run;
    Figures figures;
};

// What every run of the call shares: the options, the observer, the display's compositing manager.
class Bench {
  public:
    Bench(const Options& options, testing::XObserver& observer, const CompositorView& compositor,
          bool stamps_usable, std::uint64_t seed)
        : options_(options),
          observer_(observer),
          compositor_(compositor),
          stamps_usable_(stamps_usable),
          random_(seed) {}

    Measured measure(const RunSetup& setup) {
        const CompositorView* watched = compositor_.running() ? &compositor_ : nullptr;
        Measured m{run_build(setup, options_, observer_, watched, random_), {}};
        m.figures = figures_of(m.run, options_, stamps_usable_);
        return m;
    }

    // Adds the run to the CSV file under the condition's number and, under its short name, to the
    // summary file under the condition's title.
    void record(const std::string& number, const std::string& title, const Measured& m,
                const std::string& short_name, bool goals) const {
        if (!options_.csv.empty()) write_csv(options_.csv, number, {&m.run}, options_);
        if (options_.summary_file.empty()) return;
        add_to_summary(options_.summary_file,
                       SummaryEntry{title, options_.load ? "under load" : "no load", options_.trials,
                                    key_column(short_name, m.run, m.figures, goals)});
    }

  private:
    const Options& options_;
    testing::XObserver& observer_;
    const CompositorView& compositor_;
    bool stamps_usable_;
    std::mt19937_64 random_;
};

constexpr char kCondition1[] = "Xvfb without refresh reports (the old immediate-draw path, for comparison)";
constexpr char kCondition2[] = "Xvfb's simulated 60 Hz refresh through X Present (the program as it is)";
constexpr char kCondition3[] = "Xvfb's simulated refresh with a compositing manager";

// Conditions 1 and 2, on a display without a compositing manager.
void plain_display(const Options& options, Bench& bench, std::unique_ptr<CpuLoad>& load) {
    const Measured off =
        bench.measure(RunSetup{"event-time, reports off", options.program, {{kRefreshReports, "0"}}, false});
    const Measured event = bench.measure(RunSetup{"event-time", options.program, {}, false});
    const Measured poll = bench.measure(RunSetup{"poll baseline", options.baseline, {}, false});
    load.reset();
    for (const Measured* m : {&off, &event, &poll}) print_run(std::cout, m->run, m->figures);

    const std::string poll_note =
        "The poll baseline (one run beside conditions 1 and 2) shows the disc with the toolkit's next frame\n"
        "  after its 20 ms poll and presents nothing on a refresh: its refresh figures place the onset seen.";
    print_condition(
        std::cout,
        ConditionTable{std::string("Condition 1: ") + kCondition1,
                       {"The event-time program runs with VELANTIS_REFRESH_REPORTS=0: it draws the disc at "
                        "once at its deadline and times",
                        "it from that drawing. Its refresh figures place the onset seen on Xvfb's "
                        "simulated refresh grid:",
                        "the refresh a screen would have shown it on."},
                       {key_column(off.run.setup.name, off.run, off.figures, false),
                        key_column(poll.run.setup.name, poll.run, poll.figures, false)},
                       {poll_note}});
    print_condition(
        std::cout,
        ConditionTable{std::string("Condition 2: ") + kCondition2,
                       {"The event-time program presents the disc for the first refresh at or after its "
                        "deadline and times it",
                        "by the display's report of that refresh."},
                       {key_column(event.run.setup.name, event.run, event.figures, true),
                        key_column(poll.run.setup.name, poll.run, poll.figures, false)},
                       {poll_note}});
    bench.record("1", std::string("1: ") + kCondition1, off, "1 event", false);
    bench.record("2", std::string("2: ") + kCondition2, event, "2 event", true);
    bench.record("1+2", "1+2: the poll baseline's one run on the display of conditions 1 and 2", poll,
                 "1+2 poll", false);
}

std::string share(std::size_t part, std::size_t whole) {
    return std::to_string(part) + " of " + std::to_string(whole);
}

// Condition 3, on a display with a compositing manager.
void composited_display(const Options& options, Bench& bench, const CompositorView& compositor,
                        std::unique_ptr<CpuLoad>& load) {
    // Without it a maximised window would cover the whole screen too, and be handed the screen.
    const DesktopPanel panel;
    const Measured windowed = bench.measure(RunSetup{"event-time, windowed", options.program, {}, false});
    const Measured poll = bench.measure(RunSetup{"poll baseline, windowed", options.baseline, {}, false});
    const Measured full = bench.measure(RunSetup{"event-time, full screen", options.program, {}, true});
    load.reset();
    for (const Measured* m : {&windowed, &poll, &full}) print_run(std::cout, m->run, m->figures);

    const std::string name = compositor.name().empty() ? "the compositing manager" : compositor.name();
    print_condition(
        std::cout,
        ConditionTable{
            std::string("Condition 3: ") + kCondition3 + " (" + name + ")",
            {"A compositing manager redirects the top-level windows: a window draws into an off-screen "
             "picture, "
             "the display's",
             "report says when that picture got the disc, and " + name +
                 " copies it to the screen in a frame of its own afterwards.",
             "A window that covers the whole screen it may unredirect (picom does with "
             "--unredir-if-possible, as",
             "scripts/with-xvfb.sh --compositor starts it): the window then draws to the screen itself.",
             "A panel of the benchmark's own, " + std::to_string(panel.height()) +
                 " pixels high along the screen's bottom edge, keeps a maximised window off part of the "
                 "screen.",
             "Seen before each press: the window was redirected at " +
                 share(windowed.run.redirected, windowed.run.composition_checked) + " presses windowed, " +
                 share(poll.run.redirected, poll.run.composition_checked) + " for the poll baseline, " +
                 share(full.run.redirected, full.run.composition_checked) + " full screen."},
            {key_column(windowed.run.setup.name, windowed.run, windowed.figures, false),
             key_column(full.run.setup.name, full.run, full.figures, true),
             key_column(poll.run.setup.name, poll.run, poll.figures, false)},
            {"Full screen: F11 on the Experiment page after start; the window manager put the window on the "
             "whole "
             "screen",
             "(_NET_WM_STATE_FULLSCREEN, the screen's size) and the black field covered it before the first "
             "trial."}});
    const std::string title = std::string("3: ") + kCondition3 + " (" + name + ")";
    bench.record("3", title, windowed, "3 windowed", false);
    bench.record("3", title, poll, "3 poll", false);
    bench.record("3", title, full, "3 full scr", true);
}

int run(const Options& options) {
    if (!options.print_summary.empty()) {
        print_summary(std::cout, read_summary(options.print_summary));
        return 0;
    }
    const Micros began = now_us();
    const std::uint64_t seed = options.seed_given ? options.seed : std::random_device{}();
    // The programs run as they are unless a run sets otherwise.
    ::unsetenv(kRefreshReports);

    // The busy processes start first, before any X connection exists to be shared with them.
    std::unique_ptr<CpuLoad> load;
    if (options.load) load = std::make_unique<CpuLoad>();

    testing::XObserver observer;
    const CompositorView compositor;
    if (compositor.running() != options.compositor) {
        throw std::runtime_error(options.compositor
                                     ? "--compositor, but no compositing manager runs on this display "
                                       "(scripts/with-xvfb.sh --compositor starts one)"
                                     : "A compositing manager runs on this display: pass --compositor");
    }
    // A compositing manager that has just started may still hold the server for a while.
    observer.round_trip();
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

    std::cout << "Velantis timing benchmark: " << options.trials << " trials per run, "
              << (load ? "under load (" + std::to_string(load->size()) +
                             " busy-loop processes, one per processor)"
                       : std::string("no load"))
              << ", seed " << seed << "\n";
    std::cout << "Display: "
              << (options.compositor ? "with the compositing manager " + compositor.name()
                                     : std::string("no compositing manager"))
              << "\n";
    std::cout << "X server clock " << (stamps_usable ? "agrees" : "does NOT agree")
              << " with CLOCK_MONOTONIC (round trip " << fixed(us_to_ms(round_trip), 3) << " ms)\n";
    print_references(std::cout, options);
    std::cout << std::endl;

    Bench bench(options, observer, compositor, stamps_usable, seed);
    if (options.compositor) {
        composited_display(options, bench, compositor, load);
    } else {
        plain_display(options, bench, load);
    }
    print_legend(std::cout, idle_round_trip, busy_round_trip);
    if (!options.csv.empty()) std::cout << "\nEvery trial's figures: " << options.csv.string() << "\n";
    std::cout << "\nRun time " << fixed(us_to_ms(now_us() - began) / 1000.0, 1) << " s\n";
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
