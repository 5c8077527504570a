// Waiting for a display's reports from a test or the benchmark, where no main
// loop watches the presentation's descriptor.
#pragma once

#include <poll.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/display/mono_time.h"
#include "platform/display/refresh_presentation.h"

namespace velantis::testing {

// The completions `display` reported, waited for until at least one arrived or
// `until` (program clock) has passed; none then, or when the connection broke.
// Reading the completions drains every event already read in, so a quiet
// descriptor means nothing is waiting. Each round waits for the time still
// left: a signal that cuts the wait short (EINTR) or a timeout that ends a
// hair early only starts another round, so "none" always means `until` has
// passed.
inline std::vector<PresentCompletion> wait_for_completions(RefreshPresentation& display, MonoTime until) {
    for (;;) {
        std::vector<PresentCompletion> arrived = display.take_completions();
        if (!arrived.empty()) return arrived;
        const MonoTime left = until - monotonic_now();
        if (left <= 0 || display.broken()) return {};
        pollfd watched{display.fd(), POLLIN, 0};
        const timespec timeout{static_cast<time_t>(left / 1'000'000),
                               static_cast<long>(left % 1'000'000) * 1000};
        if (::ppoll(&watched, 1, &timeout, nullptr) < 0 && errno != EINTR && errno != EAGAIN) return {};
    }
}

}  // namespace velantis::testing
