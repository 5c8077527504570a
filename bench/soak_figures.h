// What the soak measures along its run and how it prints it: the program's
// memory, the time each trial takes, and the trials at which something went
// wrong.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <iosfwd>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velantis::bench {

struct Memory {
    long rss_kb = 0;  // resident now
    long hwm_kb = 0;  // the most resident so far
};

// From /proc/PID/status; throws std::runtime_error when the process has ended.
Memory read_memory(pid_t pid);
std::string memory_text(const std::optional<Memory>& memory);

struct TrialTimes {
    double total_ms = 0;      // from the left press until the result was seen and the disc gone
    double disc_wait_ms = 0;  // from the left press to the disc seen on screen (the delay included)
    // From the right press to the result caption on screen; not a number after the last trial, which
    // shows the Data page instead, and when the caption was not seen.
    double caption_ms = std::numeric_limits<double>::quiet_NaN();
};

struct Sample {
    int trials = 0;
    Memory memory;
    double total_ms = 0;  // means over the trials since the previous sample
    double disc_wait_ms = 0;
    double caption_ms = 0;
    double program_cpu_ms = 0;  // processor time the program used per trial over the block
};

// The means over the trials from `from` up to `to` (those whose figure is a number).
Sample block_sample(const std::vector<TrialTimes>& times, std::size_t from, std::size_t to);

void print_sample_head(std::ostream& out);
void print_sample(std::ostream& out, const Sample& sample);

// For each figure: the mean of the first and of the last 500 trials, the value the slowest 1 % reach,
// and the slowest. The first trial learns the captions and is left out.
void print_times(std::ostream& out, const std::vector<TrialTimes>& times);

// About what the recorded rows need in the program: each of the three cell texts of a row is a heap
// block of its own (at least 32 bytes with the C library's allocator, in steps of 16) held by a list
// node of 16 bytes.
double row_bytes_estimate(std::string_view text);

// Trials at which something went wrong: how many, and the first few.
class Incidents {
  public:
    void add(std::size_t trial);
    std::string text() const;

  private:
    static constexpr std::size_t kShown = 10;
    std::vector<std::size_t> trials_;
    std::size_t count_ = 0;
};

}  // namespace velantis::bench
