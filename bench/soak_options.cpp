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
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--trials") {
            options.trials = whole_number(value(), arg, 1, kSoakMaxTrials);
        } else if (arg == "--seed") {
            options.seed = seed_number(value(), arg);
            options.seed_given = true;
        } else if (arg == "--program") {
            options.program = value();
        } else if (arg == "--help" || arg == "-h") {
            print_soak_usage(std::cout);
            return std::nullopt;
        } else {
            print_soak_usage(std::cerr);
            throw std::runtime_error("Unknown argument \"" + arg + "\"");
        }
    }
    if (options.program.empty()) throw std::runtime_error("No program to drive: give --program PATH");
    return options;
}

}  // namespace velantis::bench
