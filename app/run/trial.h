// One recorded trial: the moments that make it, on the monotonic clock in
// microseconds, and the two times shown and copied.
#pragma once

#include <cstdint>

#include "platform/mono_time.h"

namespace velantis {

struct Trial {
    int number = 0;                   // 1-based, in the order of recording
    std::int32_t delay_drawn_ms = 0;  // the random delay drawn at the left press
    MonoTime pressed_at = 0;          // the left press
    MonoTime onset_at = 0;            // the disc reached the screen
    MonoTime released_at = 0;         // the left release
    MonoTime second_at = 0;           // the right press
    int early_releases_before = 0;    // releases before the disc since the previous trial

    // Disc to release and release to right press, in ms with three decimals.
    [[nodiscard]] double visual_ms() const;
    [[nodiscard]] double second_ms() const;
};

}  // namespace velantis
