/*
 * Finished intervals are banked in a total; an open one is added only on reading.
 */
#include "platform/stopwatch.h"

namespace velantis {

void Stopwatch::clear() noexcept {
    running_ = false;
    total_us_ = 0;
}

void Stopwatch::start(MonoTime now) noexcept {
    // Moving started_at_ here would lose the time already run.
    if (running_) return;
    running_ = true;
    started_at_ = now;
}

void Stopwatch::stop(MonoTime now) noexcept {
    if (!running_) return;
    total_us_ += now - started_at_;
    running_ = false;
}

std::int64_t Stopwatch::elapsed_us(MonoTime now) const noexcept {
    // With 150 banked and a start at 400, asking at 430 gives 180.
    return running_ ? total_us_ + (now - started_at_) : total_us_;
}

}  // namespace velantis
