// The machine's load around the timing benchmark: busy-loop processes that keep
// every processor busy on purpose, and the processor-time counters that tell
// how busy the machine was while trials ran.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace velantis::bench {

class CpuLoad {
  public:
    // Starts `processes` busy-loop children (the number of processors when 0), the k-th kept to
    // processor k modulo the processors this process may use. Throws std::runtime_error when a
    // child cannot be started; children already started are killed first.
    explicit CpuLoad(unsigned processes = 0);
    // Kills and reaps the children.
    ~CpuLoad();
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

    std::size_t size() const { return children_.size(); }

  private:
    void stop() noexcept;
    std::vector<pid_t> children_;
};

// Processor time of the whole machine since boot, summed over its processors, in seconds.
struct MachineTimes {
    double busy = 0;  // everything but idle and waiting for input/output
    double total = 0;
    unsigned processors = 0;
};
// Throws std::runtime_error when /proc/stat cannot be read.
MachineTimes machine_times();

// User plus system time a process has used, in seconds (0 when it cannot be read: it ended).
double process_cpu_seconds(pid_t pid);

}  // namespace velantis::bench
