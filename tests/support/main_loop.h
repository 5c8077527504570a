// The main loop of a test program that shows GTK windows, run until
// something has happened, and the program's home of its own: for tests of
// windows, whether or not they send X input.
#pragma once

#include <functional>
#include <string>

namespace velantis::testing {

// Runs the default main context until the condition holds or the time is
// up; false when the time ran out first. The condition is asked at least
// once, and again after each round of the loop.
bool run_loop_until(const std::function<bool()>& condition, int timeout_ms = 5000);

// Makes a new folder /tmp/velantis-NAME-home-XXXXXX and makes it the home of
// this test program (HOME, and the configuration and data folders under it),
// so that settings and data files written by the windows never go into the
// home of whoever runs the tests. Empty when the folder cannot be made.
std::string make_test_home(const std::string& name);

}  // namespace velantis::testing
