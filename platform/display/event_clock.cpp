#include "platform/display/event_clock.h"

#include <algorithm>

namespace velantis {

namespace {

// Milliseconds of the program clock cut to 32 bits, as the server counts them.
std::uint32_t wrapped_ms(MonoTime t) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(t / 1000));
}

constexpr std::int64_t kHourMs = 3'600'000;

}  // namespace

bool server_clock_agrees(MonoTime before, std::uint32_t server_ms, MonoTime after, int tolerance_ms) {
    // Differences in 32-bit arithmetic survive the wrap of the server's count.
    const auto since_before = static_cast<std::int32_t>(server_ms - wrapped_ms(before));
    const auto until_after = static_cast<std::int32_t>(wrapped_ms(after) - server_ms);
    return since_before >= -tolerance_ms && until_after >= -tolerance_ms;
}

MonoTime event_time_on_program_clock(std::uint32_t server_ms, MonoTime now) {
    const auto age_ms = static_cast<std::int32_t>(wrapped_ms(now) - server_ms);
    if (age_ms < 0 || age_ms > kHourMs) return now;
    const MonoTime event = (now / 1000 - age_ms) * 1000 + 500;
    return event < now ? event : now;
}

EventStampCheck::Verdict EventStampCheck::observe(std::uint32_t server_ms, MonoTime now) {
    if (verdict_ != Verdict::Checking) return verdict_;
    // The stamp's millisecond against the handling's, both cut the same way
    // and 32 bits wide.
    const auto now_ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now) / 1000);
    const auto lag_ms = static_cast<std::int32_t>(now_ms - server_ms);
    // A stamp rounded to the nearest millisecond may be one ahead.
    if (lag_ms < -1) {
        verdict_ = Verdict::OffClock;
        return verdict_;
    }
    const MonoTime lag = static_cast<MonoTime>(std::max(lag_ms, 0)) * 1000;
    least_lag_ = seen_ == 0 ? lag : std::min(least_lag_, lag);
    if (++seen_ >= kEventsJudged)
        verdict_ = least_lag_ <= kLongestLeastLagUs ? Verdict::OnClock : Verdict::OffClock;
    return verdict_;
}

}  // namespace velantis
