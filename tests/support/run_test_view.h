// What the tests read of a run beyond what the pages need.
#pragma once

#include "app/run/run.h"

namespace velantis::testing {

class RunTestView {
  public:
    explicit RunTestView(const Run& run) : run_(run) {}
    // Whether the run takes trials: false once its last trial is recorded,
    // until a new measurement opens it again.
    [[nodiscard]] bool is_open() const { return run_.open_; }

  private:
    const Run& run_;
};

}  // namespace velantis::testing
