#include "platform/display/compositor_frames.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velantis {

std::string presentation_flags_text(std::uint32_t flags) {
    static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
        {presentation_flag::kVsync, "vsync"},
        {presentation_flag::kHwClock, "hw_clock"},
        {presentation_flag::kHwCompletion, "hw_completion"},
        {presentation_flag::kZeroCopy, "zero_copy"},
    };
    std::string text;
    for (const auto& [flag, name] : kNames) {
        if ((flags & flag) == 0) continue;
        if (!text.empty()) text += '+';
        text += name;
    }
    return text.empty() ? "none" : text;
}

bool reported_without_vsync(std::string_view how) {
    if (how == "none") return true;
    if (how.empty()) return false;
    // Made of the flags' names alone, "vsync" not among them.
    for (std::size_t from = 0; from <= how.size();) {
        const std::size_t to = std::min(how.find('+', from), how.size());
        const std::string_view name = how.substr(from, to - from);
        if (name != "hw_clock" && name != "hw_completion" && name != "zero_copy") return false;
        from = to + 1;
    }
    return true;
}

std::uint64_t CompositorFrames::add(MonoTime presented, std::uint32_t refresh_ns, std::uint64_t counter,
                                    std::uint32_t flags) {
    const double interval = refresh_ns > 0 ? refresh_ns / 1000.0 : interval_us_;
    const bool was_vsync = vsync_;
    // A counter of 0 is a compositor that keeps none.
    vsync_ = (flags & presentation_flag::kVsync) != 0 && counter != 0;
    std::uint64_t msc = 0;
    if (vsync_) {
        msc = counter;
    } else if (reports_ > 0) {
        // Counted by time from a report kept as the origin, so that rounding
        // does not add up; a new interval, or the end of the compositor's own
        // count, starts again from the latest report.
        if (was_vsync || interval != interval_us_) {
            origin_ = last_presented_;
            origin_msc_ = last_msc_;
        }
        const auto frames =
            static_cast<std::int64_t>(std::llround(static_cast<double>(presented - origin_) / interval));
        msc = static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, static_cast<std::int64_t>(origin_msc_) + frames));
    } else {
        origin_ = presented;
        origin_msc_ = 0;
    }
    interval_us_ = interval;
    if (reports_ == 0 || presented >= last_presented_) {
        last_presented_ = presented;
        last_msc_ = msc;
    }
    ++reports_;
    return msc;
}

MonoTime CompositorFrames::expected_at(std::uint64_t msc) const {
    const double frames = static_cast<double>(msc) - static_cast<double>(last_msc_);
    return last_presented_ + static_cast<MonoTime>(std::llround(frames * interval_us_));
}

MonoTime CompositorFrames::commit_at(MonoTime expected_at, MonoTime due) const {
    if (vsync_) return expected_at - static_cast<MonoTime>(interval_us_) + kAfterRefreshUs;
    return due;
}

std::uint64_t CompositorFrames::picture_refresh(std::uint64_t reported_msc, std::uint64_t target_msc,
                                                MonoTime due, MonoTime presented) const {
    if (vsync_) return reported_msc;
    if (presented <= due) return target_msc;
    // Up to one interval after it was due: the first frame after the commit.
    const double intervals = std::ceil(static_cast<double>(presented - due) / interval_us_);
    return target_msc + static_cast<std::uint64_t>(intervals) - 1;
}

}  // namespace velantis
