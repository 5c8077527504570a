/*
 * Steps GLib's default main context without blocking until a caller's condition holds, and points
 * the process's home variables at a fresh temporary folder.
 */
#include "tests/support/main_loop.h"

#include <glib.h>
#include <glibmm/main.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

namespace velantis::testing {

bool run_loop_until(const std::function<bool()>& condition, int timeout_ms) {
    auto context = Glib::MainContext::get_default();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        // Checked only after the condition has failed, so a timeout of 0 still asks once.
        if (std::chrono::steady_clock::now() >= end) return false;
        // Nothing to do now: a short pause, then the condition again.
        if (!context->iteration(false)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

std::string make_test_home(const std::string& name) {
    std::string pattern = "/tmp/velantis-" + name + "-home-XXXXXX";
    // mkdtemp fills in the X's in place, so `pattern` is the real path afterwards; on failure the
    // environment stays untouched.
    if (::mkdtemp(pattern.data()) == nullptr) return "";
    g_setenv("HOME", pattern.c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (pattern + "/.local/share").c_str(), TRUE);
    return pattern;
}

}  // namespace velantis::testing
