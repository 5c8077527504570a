/*
 * Turns the soak's argument list into a SoakOptions: the caller's defaults are the starting point,
 * the lambda handed to walk_options overwrites a field for a recognised option, and the program
 * path is checked once the walk is over.
 */
#include "bench/soak_options.h"

#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "bench/bench_stats.h"

namespace velantis::bench {

void print_soak_usage(std::ostream& out) {
    out << "Usage: soak [--trials N] [--seed S] [--program PATH]\n"
           "  --trials N      trials in the one run, 1 to 10000 (default 10000)\n"
           "  --seed S        seed of the random holds and intervals\n"
           "  --program PATH  the program to drive (default: the one built with the soak)\n";
}

std::optional<SoakOptions> parse_soak_options(int argc, char** argv, SoakOptions defaults) {
    SoakOptions options = std::move(defaults);
    const bool go_on = walk_options(
        argc, argv,
        [&options](const std::string& option, const OptionValue& value) {
            if (option == "--trials") {
                options.trials = whole_number(value(), option, 1, kSoakMaxTrials);
            } else if (option == "--seed") {
                options.seed = seed_number(value(), option);
                // Kept apart from the number, so that an explicit --seed 0 can be told from a seed
                // left at its initial 0.
                options.seed_given = true;
            } else if (option == "--program") {
                options.program = value();
            } else {
                return false;
            }
            return true;
        },
        print_soak_usage);
    if (!go_on) return std::nullopt;
    // Tested after the walk, so a path from the defaults serves as well as --program.
    if (options.program.empty()) throw std::runtime_error("No program to drive: give --program PATH");
    return options;
}

}  // namespace velantis::bench
