// The rules of a trial: what a press, a release or a timer tick does to the
// trial state, and what the window must show as a result. No widget is
// touched here; the handlers apply the outcome.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "app/shared_state.h"

namespace velantis {

enum class MouseButton { Left, Right, Middle, Other };

// Widget state the rules read but do not own.
struct RunContext {
    bool run_open = true;              // Timer1 enabled
    bool auto_view_data_table = true;  // AutoViewDataTableCheckBox ticked
};

struct RowWrite {
    int row = 0;  // 1-based data row
    std::array<std::string, 3> cells;
};

struct TrialOutcome {
    std::optional<std::string> caption;  // new text of InstructionsLabel
    std::optional<bool> disc_visible;    // show or hide CircleImage
    std::optional<RowWrite> row;         // a recorded trial
    bool close_run = false;              // disable Timer1
    bool show_data_page = false;         // bring the Data page to the front
};

// Opening instructions shown when the window is first shown.
extern const char* const kOpeningInstructions;
// The same words with a space before each line feed, shown by a new measurement.
extern const char* const kNewMeasurementInstructions;
extern const char* const kHoldInstructions;
extern const char* const kEarlyReleaseInstructions;
extern const char* const kCompletedInstructions;
std::string reaction_times_caption(double visual_ms, double second_button_ms);

// The delay drawn for a trial, in ms: from start to end - 1; equal bounds give
// that bound; bounds in the wrong order give end + 1 to start.
std::int32_t draw_delay(std::int32_t start, std::int32_t end, std::mt19937_64& generator);

TrialOutcome mouse_down(SharedState& s, const RunContext& run, MouseButton button, MonoTime now);
TrialOutcome mouse_up(SharedState& s, const RunContext& run, MouseButton button, MonoTime now);
TrialOutcome timer_tick(SharedState& s, MonoTime now);

// When a waiting trial's stimulus is due: the first moment past the drawn
// delay, counted from the left press.
MonoTime stimulus_due_at(const SharedState& s, MonoTime now);

// The disc has reached the screen at `onset`: the visual time counts from
// there, not from the moment it was decided to show it.
void stimulus_onset(SharedState& s, MonoTime onset);

// Whether a trial waits for its stimulus (the left button is down and the disc
// has not been shown yet).
bool stimulus_pending(const SharedState& s);

}  // namespace velantis
