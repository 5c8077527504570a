// What the event-time program aims for on this kind of machine, without load,
// on a display that reports its refreshes (Xvfb's simulated 60 Hz). The
// benchmark prints them beside the figures; it never fails on them.
#pragma once

#include <cmath>

namespace velantis::bench {

struct Goal {
    enum class Kind { MagnitudeAtMost, AtMost, AtLeast };
    const char* text;
    Kind kind;
    double limit;

    bool met(double value) const {
        switch (kind) {
            case Kind::MagnitudeAtMost:
                return std::abs(value) <= limit;
            case Kind::AtMost:
                return value <= limit;
            case Kind::AtLeast:
                return value >= limit;
        }
        return false;
    }
};

inline constexpr Goal kVisualMedianGoal{"|x| <= 0.3", Goal::Kind::MagnitudeAtMost, 0.3};
inline constexpr Goal kVisualSdGoal{"<= 0.3", Goal::Kind::AtMost, 0.3};
inline constexpr Goal kVisualP99Goal{"<= 1", Goal::Kind::AtMost, 1.0};
inline constexpr Goal kVisualShortGoal{"0", Goal::Kind::AtMost, 0};
inline constexpr Goal kSecondMedianGoal{"|x| <= 0.3", Goal::Kind::MagnitudeAtMost, 0.3};
inline constexpr Goal kSecondSdGoal{"<= 0.45", Goal::Kind::AtMost, 0.45};
inline constexpr Goal kOnTargetGoal{">= 99 %", Goal::Kind::AtLeast, 99.0};  // % of trials

}  // namespace velantis::bench
