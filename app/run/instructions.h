// The texts the Experiment page shows the participant.
#pragma once

#include <string>

namespace velantis {

// Shown when the window first appears, and when a trial in progress is ended
// by leaving the page.
extern const char* const kOpeningInstructions;
// The same words with a space before each line feed, shown by a new run.
extern const char* const kNewRunInstructions;
extern const char* const kHoldInstructions;
extern const char* const kEarlyReleaseInstructions;
extern const char* const kCompletedInstructions;
std::string reaction_times_caption(double visual_ms, double second_button_ms);

}  // namespace velantis
