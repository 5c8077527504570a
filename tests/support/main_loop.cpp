#include "tests/support/main_loop.h"

#include <glibmm/main.h>

#include <chrono>
#include <thread>

namespace velantis::testing {

bool run_loop_until(const std::function<bool()>& condition, int timeout_ms) {
    auto context = Glib::MainContext::get_default();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        // Nothing to do now: a short pause, then the condition again.
        if (!context->iteration(false)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace velantis::testing
