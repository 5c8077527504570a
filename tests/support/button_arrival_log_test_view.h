// What the tests may read of a reader's log of button arrivals: every
// arrival it keeps, whether or not the toolkit's thread has taken it.
#pragma once

#include <mutex>
#include <vector>

#include "platform/display/input_stamps.h"

namespace velantis::testing {

class ButtonArrivalLogTestView {
  public:
    explicit ButtonArrivalLogTestView(ButtonArrivalLog& log) : log_(log) {}

    // The arrivals kept, the oldest first.
    [[nodiscard]] std::vector<ButtonArrival> kept() const {
        const std::lock_guard lock(log_.mutex_);
        std::vector<ButtonArrival> arrivals;
        for (std::size_t i = 0; i < log_.count_; ++i)
            arrivals.push_back(log_.kept_[(log_.next_ + ButtonArrivalLog::kKept - log_.count_ + i) %
                                          ButtonArrivalLog::kKept]);
        return arrivals;
    }

  private:
    ButtonArrivalLog& log_;
};

}  // namespace velantis::testing
