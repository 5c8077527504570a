/*
 * Builds the timing benchmark's Options from the command line. The caller's defaults are taken
 * over first, then walk_options hands each option to a lambda that sets the matching field. Two
 * early returns follow in a fixed order, for a walk that says to stop and for printing a summary,
 * and only a call that is to measure reaches the check for both programs.
 */
#include "bench/timing_options.h"

#include <iostream>
#include <stdexcept>
#include <string>

#include "bench/bench_stats.h"

namespace velantis::bench {

void print_usage(std::ostream& out) {
    out << "Usage: timing_bench [--compositor] [--trials N] [--load] [--delay MS] [--seed S] [--csv FILE]\n"
           "                    [--summary-file FILE] [--program PATH] [--baseline PATH]\n"
           "       timing_bench --print-summary FILE\n"
           "Without --compositor (a display without a compositing manager): the event-time program with\n"
           "its refresh reports turned off (VELANTIS_REFRESH_REPORTS=0), then as it is, then the poll\n"
           "baseline. With --compositor (one must run): the event-time program windowed, the poll\n"
           "baseline windowed, the event-time program full screen (F11).\n"
           "  --compositor          the display runs a compositing manager (scripts/with-xvfb.sh "
           "--compositor)\n"
           "  --trials N            trials per run, 1 to 10000 (default 200)\n"
           "  --load                keep every processor busy with a spinning process meanwhile\n"
           "  --delay MS            the stimulus delay set in both programs (default 300)\n"
           "  --seed S              seed of the random hold times and intervals\n"
           "  --csv FILE            also write every trial's figures to FILE (added to a file that has\n"
           "                        the same columns)\n"
           "  --summary-file FILE   add each run's key figures to FILE\n"
           "  --print-summary FILE  print the runs recorded in FILE side by side, and nothing else\n"
           "  --program PATH        the event-time program (default: the one built with this benchmark)\n"
           "  --baseline PATH       the comparison build with the 20 ms poll (default: likewise)\n";
}

std::optional<Options> parse_options(int argc, char** argv, Options defaults) {
    Options options = std::move(defaults);
    const bool go_on = walk_options(
        argc, argv,
        [&options](const std::string& option, const OptionValue& value) {
            // The lambda calls value() only in branches whose option takes an argument; --load and
            // --compositor just set their flag.
            if (option == "--trials") {
                // The usage text spells the upper bound out as a literal, so a change to
                // kMaxTrials has to be made there too.
                options.trials = whole_number(value(), option, 1, kMaxTrials);
            } else if (option == "--load") {
                options.load = true;
            } else if (option == "--compositor") {
                options.compositor = true;
            } else if (option == "--delay") {
                options.delay_ms = whole_number(value(), option, 1, 10000);
            } else if (option == "--seed") {
                options.seed = seed_number(value(), option);
                // The benchmark's run() draws a random seed unless this is set, so --seed 0 gives
                // a repeatable sequence rather than a random one.
                options.seed_given = true;
            } else if (option == "--csv") {
                options.csv = value();
            } else if (option == "--summary-file") {
                options.summary_file = value();
            } else if (option == "--print-summary") {
                options.print_summary = value();
            } else if (option == "--program") {
                options.program = value();
            } else if (option == "--baseline") {
                options.baseline = value();
            } else {
                return false;
            }
            return true;
        },
        print_usage);
    // Comes before the checks below, so that a walk that ends the call early returns none even
    // when no program is set.
    if (!go_on) return std::nullopt;
    // Printing a summary starts neither program, so empty paths are accepted here; run() tests the
    // same field before anything else.
    if (!options.print_summary.empty()) return options;
    // Both display conditions run the poll baseline beside the event-time program, so one path is
    // not enough: --program alone still throws if the default baseline is empty.
    if (options.program.empty() || options.baseline.empty()) {
        throw std::runtime_error("No program given: pass --program and --baseline");
    }
    return options;
}

}  // namespace velantis::bench
