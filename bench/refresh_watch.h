// The display's refreshes as the benchmark hears them: an X Present
// connection of its own on the program's window. The server sends it every
// completion of that window, the program's presentations and the program's
// requests to be told of a refresh among them, each with the refresh count
// (MSC) and its moment (UST), besides the reports the benchmark asks for
// itself. The refresh reports are fitted by the program's own RefreshClock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display/refresh_clock.h"
#include "platform/display/x_present_refresh.h"

namespace velantis::bench {

class RefreshWatch {
  public:
    // Connects to $DISPLAY for `window`. Throws std::runtime_error saying why when the display has
    // no X Present or the window is not known to it.
    explicit RefreshWatch(std::uint32_t window);

    // Asks to be told of `count` refreshes in a row, then of `spread` more `apart` refreshes apart,
    // and waits for them: the interval is then known, and well enough to reach ahead by many
    // refreshes. Throws when the reports do not come or give no interval.
    void learn(int count = 8, int spread = 4, int apart = 15);
    // Asks to be told of the next refresh; the report comes within one interval.
    void ask_next();
    // Reads the completions that arrived, without waiting: every one that reports a refresh goes
    // to the clock, the pictures are kept for take_pictures.
    void take();
    // The same for completions already read.
    void take(const std::vector<PresentCompletion>& completions);

    const RefreshClock& clock() const { return clock_; }
    // The latest refresh count the display reported.
    std::uint64_t latest_msc() const { return latest_msc_; }
    // The completions of pictures presented in the window (by the program) that arrived since the
    // last call, in order; with them the ones the display dropped.
    std::vector<PresentCompletion> take_pictures();

  private:
    std::unique_ptr<XPresentRefresh> present_;
    RefreshClock clock_;
    std::uint64_t latest_msc_ = 0;
    std::vector<PresentCompletion> pictures_;
};

}  // namespace velantis::bench
