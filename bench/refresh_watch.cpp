/*
 * Turns the display's refresh reports into a fitted clock and sets picture completions aside on
 * the way. Requests only go out over the connection; whatever comes back, waited for in learn or
 * picked up later by take, passes through one overload that updates the clock, the latest count
 * and the kept pictures.
 */
#include "bench/refresh_watch.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "tests/support/completion_wait.h"
#include "tests/support/monotonic_clock.h"

namespace velantis::bench {

namespace {

// The longest wait for one refresh report (a 10 Hz display, with room to spare).
constexpr MonoTime kReportWaitUs = 250'000;

}  // namespace

RefreshWatch::RefreshWatch(std::uint32_t window) {
    const char* display = std::getenv("DISPLAY");
    std::string why_not;
    present_ = XPresentRefresh::connect(display != nullptr ? display : "", window, why_not);
    if (!present_) throw std::runtime_error("Cannot hear the display's refresh reports: " + why_not);
}

void RefreshWatch::learn(int count, int spread, int apart) {
    const auto wait_for = [this](std::uint64_t msc, MonoTime give_up) {
        // Waits for a count, not a number of reports, since completions the program caused arrive
        // here too. An empty batch ends the loop, and the check after it throws.
        while (latest_msc_ < msc) {
            const std::vector<PresentCompletion> arrived = testing::wait_for_completions(*present_, give_up);
            if (arrived.empty()) break;
            take(arrived);
        }
        if (latest_msc_ < msc) throw std::runtime_error("The display did not report the refreshes asked for");
    };
    for (int i = 0; i < count; ++i) {
        const std::uint64_t before = latest_msc_;
        ask_next();
        wait_for(before + 1, testing::now_us() + kReportWaitUs);
    }
    const std::uint64_t from = latest_msc_;
    // With the defaults and a latest count of 1000, this asks for 1015, 1030, 1045 and 1060; the
    // wait may then last 61 × 250 ms = 15.25 s.
    for (int i = 1; i <= spread; ++i) present_->notify_at(from + static_cast<std::uint64_t>(i * apart));
    if (!present_->flush()) throw std::runtime_error("The X Present connection broke");
    wait_for(from + static_cast<std::uint64_t>(spread * apart),
             testing::now_us() + static_cast<MonoTime>(spread * apart + 1) * kReportWaitUs);
    if (!clock_.known()) throw std::runtime_error("The display's refresh reports gave no refresh interval");
}

void RefreshWatch::ask_next() {
    present_->notify_next();
    if (!present_->flush()) throw std::runtime_error("The X Present connection broke");
}

void RefreshWatch::take() { take(present_->take_completions()); }

void RefreshWatch::take(const std::vector<PresentCompletion>& completions) {
    for (const PresentCompletion& completion : completions) {
        if (completion.of_picture) pictures_.push_back(completion);
        // A dropped picture was never shown: its count and moment are no refresh's.
        if (completion.skipped) continue;
        clock_.add(completion.refresh);
        // Only ever rises, so a report of an older refresh cannot take back a count that learn
        // waits for.
        if (completion.refresh.msc > latest_msc_) latest_msc_ = completion.refresh.msc;
    }
}

// Leaves the list empty, so each completion is handed out once.
std::vector<PresentCompletion> RefreshWatch::take_pictures() { return std::exchange(pictures_, {}); }

}  // namespace velantis::bench
