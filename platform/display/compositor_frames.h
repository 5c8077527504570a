// What a Wayland compositor's presentation reports (wp_presentation) say about
// its frames, and when a surface commit must leave the program to reach the
// frame meant for it. The protocol has no "show this on refresh N": a commit
// goes up with the compositor's next repaint. So a commit for a refresh is
// held back until the refresh before it has passed, when the compositor
// repaints on the display's vertical sync; when it repaints whenever it is
// given something, as a headless compositor does, there is no refresh to aim
// at, and the commit leaves when the picture is due: a frame is presented
// after the commits it carries, so never before. No display, no clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/display/mono_time.h"

namespace velantis {

// The flags of a presentation report, as the data file writes them:
// "vsync", "hw_clock", "hw_completion", "zero_copy" joined with "+", or "none".
std::string presentation_flags_text(std::uint32_t flags);

// wp_presentation_feedback's kind flags.
namespace presentation_flag {
constexpr std::uint32_t kVsync = 0x1;
constexpr std::uint32_t kHwClock = 0x2;
constexpr std::uint32_t kHwCompletion = 0x4;
constexpr std::uint32_t kZeroCopy = 0x8;
}  // namespace presentation_flag

// Whether a picture's report, as the completion names its flags (`how`), is
// a compositor's that did not present on vertical sync: its refresh count is
// then picture_refresh()'s, counted from the moment the picture was due, and
// whether it missed its refresh is said by that count alone.
bool reported_without_vsync(std::string_view how);

class CompositorFrames {
  public:
    // A presentation report: when the frame was presented (program clock),
    // the refresh interval the compositor gave (0: unknown), its refresh
    // counter and flags. Returns the refresh count the report stands for:
    // the compositor's own counter when it presents on vertical sync,
    // otherwise one counted by time (a compositor that paints whenever it is
    // given something counts painted frames, not refreshes).
    std::uint64_t add(MonoTime presented, std::uint32_t refresh_ns, std::uint64_t counter,
                      std::uint32_t flags);
    [[nodiscard]] bool known() const { return reports_ > 0; }
    [[nodiscard]] double interval_us() const { return interval_us_; }
    // When refresh `msc` is expected, from the latest report.
    [[nodiscard]] MonoTime expected_at(std::uint64_t msc) const;
    // When a commit for the refresh expected at `expected_at`, of a picture
    // due at `due`, leaves the program: just after the refresh before it on
    // vertical sync, otherwise when the picture is due.
    [[nodiscard]] MonoTime commit_at(MonoTime expected_at, MonoTime due) const;
    // The refresh a picture meant for refresh `target_msc` and due at `due`
    // was shown on, by the report just added (which returned
    // `reported_msc`, presented at `presented`). On vertical sync it is the
    // compositor's count. Without, the compositor keeps no refresh of the
    // display to miss: its frames come on a clock of its own, whose phase
    // the program does not know, and a commit that leaves when the picture is
    // due goes up with the next of them, at most one interval later. So the
    // count goes from the picture's due moment: the target while the picture
    // came up within one interval after it was due, one more for each whole
    // interval later; a picture shown later than that waited for a frame
    // that went by without it.
    [[nodiscard]] std::uint64_t picture_refresh(std::uint64_t reported_msc, std::uint64_t target_msc,
                                                MonoTime due, MonoTime presented) const;

    // How long after a refresh a commit for the next one leaves on vertical
    // sync: room for a late timer, well before any compositor repaints.
    static constexpr MonoTime kAfterRefreshUs = 1500;
    // The interval assumed until a report gives one (60 Hz).
    static constexpr double kAssumedIntervalUs = 1e6 / 60;

  private:
    int reports_ = 0;
    bool vsync_ = false;
    double interval_us_ = kAssumedIntervalUs;
    MonoTime origin_ = 0;  // where refreshes counted by time start
    std::uint64_t origin_msc_ = 0;
    MonoTime last_presented_ = 0;
    std::uint64_t last_msc_ = 0;
};

}  // namespace velantis
