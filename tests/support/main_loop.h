// The main loop of a test program that shows GTK windows, run until
// something has happened: for tests that need no X input of their own.
#pragma once

#include <functional>

namespace velantis::testing {

// Runs the default main context until the condition holds or the time is
// up; false when the time ran out first. The condition is asked at least
// once, and again after each round of the loop.
bool run_loop_until(const std::function<bool()>& condition, int timeout_ms = 5000);

}  // namespace velantis::testing
