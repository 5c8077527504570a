// One recorded trial: the moments that make it, on the monotonic clock in
// microseconds, and the two times shown and copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/display/mono_time.h"

namespace velantis {

// The display refresh a stimulus was meant for and the one that showed it.
struct RefreshRecord {
    std::uint64_t target = 0;
    std::uint64_t shown = 0;
    bool missed = false;       // shown on a later refresh than meant, or late on its own
    std::string presentation;  // how it reached the screen (PresentCompletion::how)

    bool operator==(const RefreshRecord&) const = default;
};

struct Trial {
    int number = 0;                   // 1-based, in the order of recording
    std::int32_t delay_drawn_ms = 0;  // the random delay drawn at the left press
    MonoTime pressed_at = 0;          // the left press
    MonoTime onset_at = 0;            // the disc reached the screen
    MonoTime released_at = 0;         // the left release
    MonoTime second_at = 0;           // the right press
    int early_releases_before = 0;    // releases before the disc since the previous trial
    // Of those early releases, the ones after which the disc still reached the screen: the
    // participant may have been cued by it.
    int early_releases_seen = 0;
    // Trials the program abandoned since the previous trial (ended without a row: the display
    // never reported the disc, the window was off the screen).
    int abandoned_before = 0;
    // Present when the disc went up on a refresh the display reported.
    std::optional<RefreshRecord> refresh;

    // Disc to release and release to right press, in ms with three decimals.
    [[nodiscard]] double visual_ms() const;
    [[nodiscard]] double second_ms() const;
    // Press to onset: the delay the participant waited, in ms.
    [[nodiscard]] double delay_actual_ms() const;
};

}  // namespace velantis
