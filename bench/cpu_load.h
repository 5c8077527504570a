// A busy machine for the timing benchmark: one child process per processor,
// each spinning on its own processor, until the load object ends.
#pragma once

#include <sys/types.h>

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

}  // namespace velantis::bench
