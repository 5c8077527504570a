// The timing benchmark's summary across display conditions: each run adds its
// key figures to a file (scripts/bench.sh runs the benchmark once per display),
// and the file is read back to print them all side by side.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "bench/timing_report.h"

namespace velantis::bench {

struct SummaryEntry {
    std::string condition;        // e.g. "2: Xvfb's simulated 60 Hz refresh through X Present"
    std::string conditions_load;  // "no load" or "under load"
    int trials = 0;
    KeyColumn column;  // named shortly, for a table of all runs
};

// Adds the entry as one line; starts the file with a line naming the columns when it is new.
// Throws std::runtime_error when it cannot write.
void add_to_summary(const std::filesystem::path& path, const SummaryEntry& entry);

// The entries in the file, in order. Throws std::runtime_error when it cannot be read or a line
// does not hold the key figures of this benchmark.
std::vector<SummaryEntry> read_summary(const std::filesystem::path& path);

void print_summary(std::ostream& out, const std::vector<SummaryEntry>& entries);

}  // namespace velantis::bench
