/*
 * Follows one presentation at a time: a request stores it with a deadline, and a completion is
 * matched to it by serial. Giving up moves the serial to a short list, so that a late report is
 * still recognised. The deadline is only computed here; the caller must watch the clock and give
 * up.
 */
#include "app/experiment/presentation_tracker.h"

#include <algorithm>

#include "platform/display/compositor_frames.h"

namespace velantis {

namespace {

constexpr MonoTime kLeastPatienceUs = 250'000;
constexpr double kPatienceRefreshes = 6;
// Given-up presentations remembered; older ones have long completed or never will.
constexpr std::size_t kGivenUpKept = 16;

}  // namespace

MonoTime PresentationTracker::asked(std::uint32_t serial, const RefreshTarget& target, double interval_us,
                                    MonoTime asked_at) {
    // An earlier presentation still pending is given up, so its report cannot pass for the new
    // one's.
    if (awaited_) give_up();
    // At 60 Hz six refreshes take about 100'000 us, so the 250'000 floor applies; the refreshes
    // decide only below 24 Hz.
    const auto patience = std::max(kLeastPatienceUs, static_cast<MonoTime>(kPatienceRefreshes * interval_us));
    awaited_ = Awaited{serial, target, interval_us, std::max(target.expected_at, asked_at) + patience};
    return awaited_->give_up_at;
}

PresentationTracker::Completed PresentationTracker::completed(const PresentCompletion& completion) {
    if (!completion.of_picture) return {};
    if (awaited_ && completion.serial == awaited_->serial) {
        const Awaited presented = *awaited_;
        awaited_.reset();
        if (completion.skipped) return Completed{Outcome::NeverShown, std::nullopt};
        // A compositor off vertical sync counts the refresh from the moment
        // the picture was due: that count alone says whether it was late.
        const bool missed = reported_without_vsync(completion.how)
                                ? completion.refresh.msc > presented.target.msc
                                : refresh_missed(presented.target, completion.refresh, presented.interval_us);
        return Completed{
            Outcome::Shown,
            StimulusShown{completion.refresh.ust, RefreshRecord{presented.target.msc, completion.refresh.msc,
                                                                missed, completion.how}}};
    }
    const auto given_up = std::find(given_up_.begin(), given_up_.end(), completion.serial);
    if (given_up == given_up_.end()) return {};
    given_up_.erase(given_up);
    // A skipped picture never drew, so only one that did counts as a stray.
    return Completed{completion.skipped ? Outcome::Other : Outcome::Stray, std::nullopt};
}

void PresentationTracker::give_up() {
    if (!awaited_) return;
    given_up_.push_back(awaited_->serial);
    // The oldest serial goes first; a completion for it would then come out as Other.
    if (given_up_.size() > kGivenUpKept) given_up_.erase(given_up_.begin());
    awaited_.reset();
}

}  // namespace velantis
