/*
 * Carries a reaction-time trial through its stages by updating the shared state and returning what
 * the window should show. A left press draws a random delay and starts the wait, timer_tick shows
 * the disc once the delay has passed, a left release ends the visual time and starts the
 * second-button time, and a right press turns both into a data row. Flags and stopwatches in
 * SharedState link one call to the next, so they decide whether an event counts, is ignored or
 * ends the trial.
 */
#include "app/measurement/trial_rules.h"

#include "platform/number_format.h"

namespace velantis {

const char* const kOpeningInstructions =
    "Press left mouse button.\n"
    "Keep left mouse button pressed\n"
    "until circle shows up.\n"
    "Then release left mouse button and press right\n"
    "mouse button as quickly as you can.";

const char* const kNewMeasurementInstructions =
    "Press left mouse button. \n"
    "Keep left mouse button pressed \n"
    "until circle shows up. \n"
    "Then release left mouse button and press right \n"
    "mouse button as quickly as you can.";

const char* const kHoldInstructions =
    "Keep left mouse button pressed \n"
    "until circle shows up. \n"
    "Then release left mouse button and press right \n"
    "mouse button as quickly as you can.";

const char* const kEarlyReleaseInstructions =
    "Visual stimulus has not shown up yet \n"
    "when you have released mouse button. \n"
    "Press left mouse button to repeat.";

const char* const kCompletedInstructions =
    "Reaction time measurements completed. \n"
    "Use data table to view measured data.";

std::string reaction_times_caption(double visual_ms, double second_button_ms) {
    return "Reaction times are: \n" + format_time(visual_ms) + " ms (visual stimulus) \n" +
           format_time(second_button_ms) + " ms (second button) \n" +
           "Press left mouse button for next measurement.";
}

std::int32_t draw_delay(std::int32_t start, std::int32_t end, std::mt19937_64& generator) {
    std::int64_t low = start;
    // Both bounds are 64-bit so that end - 1 and end + 1 cannot overflow at the limits of the
    // 32-bit range. 1000 and 10000 give 1000 to 9999; 10000 and 1000 give 1001 to 10000.
    std::int64_t high = static_cast<std::int64_t>(end) - 1;
    // Must come before the distribution is built: equal bounds leave low above high, which
    // uniform_int_distribution does not allow.
    if (end == start) return start;
    if (end < start) {
        low = static_cast<std::int64_t>(end) + 1;
        high = start;
    }
    std::uniform_int_distribution<std::int64_t> distribution(low, high);
    return static_cast<std::int32_t>(distribution(generator));
}

bool stimulus_pending(const SharedState& s) { return s.FIRST_BUTTON_CLICKED && !s.STIMULUS_SHOWN; }

MonoTime stimulus_due_at(const SharedState& s, MonoTime now) {
    const std::int64_t delay_us = static_cast<std::int64_t>(s.DELAY_FOR_STIMULUS_SHOWUP) * 1000;
    // timer_tick wants more than the delay, hence the extra microsecond. With a 1000 ms delay and
    // 400000 us already waited, the result is now + 600001.
    return now + (delay_us - s.STOP_WATCH_DELAY_STIMULUS.elapsed_us(now)) + 1;
}

void stimulus_onset(SharedState& s, MonoTime onset) {
    if (!s.FIRST_BUTTON_CLICKED || !s.STIMULUS_SHOWN || !s.STOP_WATCH_VISUAL.running()) return;
    // An onset older than the moment timer_tick decided to show the disc cannot belong to this
    // disc.
    if (onset < s.STOP_WATCH_VISUAL.started_at()) return;
    // Restarting moves the zero point: decided at 5000000 us, on screen at 5012000 and released at
    // 5262000 gives 250 ms, not 262.
    s.STOP_WATCH_VISUAL.clear();
    s.STOP_WATCH_VISUAL.start(onset);
}

namespace {

// A left press at any stage begins a fresh trial. One still waiting for the right button is
// dropped without a row, and STEP_DATA_POINT stays, so the new trial takes the same row number.
TrialOutcome left_press(SharedState& s, MonoTime now) {
    s.DELAY_FOR_STIMULUS_SHOWUP =
        draw_delay(s.DELAY_FOR_STIMULUS_SHOWUP_START, s.DELAY_FOR_STIMULUS_SHOWUP_END, s.RANDOM_GENERATOR);
    s.DELAY_FOR_STIMULUS_SHOWUP_IN_SECONDS = static_cast<double>(s.DELAY_FOR_STIMULUS_SHOWUP) / 1000.0;
    s.STOP_WATCH_2ND_BUTTON.stop(now);
    s.STOP_WATCH_2ND_BUTTON.clear();
    s.STOP_WATCH_DELAY_STIMULUS.stop(now);
    s.STOP_WATCH_DELAY_STIMULUS.clear();
    s.STOP_WATCH_DELAY_STIMULUS.start(now);
    s.FIRST_BUTTON_CLICKED = true;
    s.STIMULUS_SHOWN = false;
    s.SECOND_BUTTON_CLICKED = false;
    TrialOutcome out;
    out.caption = kHoldInstructions;
    return out;
}

// Only a right press after a left release that followed the stimulus records a
// trial: that is the one state in which the second-button stopwatch runs.
bool awaiting_second_button(const SharedState& s) {
    return !s.SECOND_BUTTON_CLICKED && s.STOP_WATCH_2ND_BUTTON.running();
}

TrialOutcome right_press(SharedState& s, const RunContext& run, MonoTime now) {
    TrialOutcome out;
    if (!awaiting_second_button(s)) return out;
    s.STOP_WATCH_2ND_BUTTON.stop(now);
    s.STOP_WATCH_2ND_BUTTON_ELAPSED_IN_MS =
        microseconds_to_milliseconds(s.STOP_WATCH_2ND_BUTTON.elapsed_us(now));
    out.row = RowWrite{s.STEP_DATA_POINT,
                       {std::to_string(s.STEP_DATA_POINT), format_time(s.STOP_WATCH_VISUAL_ELAPSED_IN_MS),
                        format_time(s.STOP_WATCH_2ND_BUTTON_ELAPSED_IN_MS)}};
    s.STEP_DATA_POINT += 1;
    // With 30 measurements, the trial in row 30 moves the step to 31, which ends the run.
    if (s.STEP_DATA_POINT <= s.NUMBER_OF_MEASUREMENTS) {
        out.caption =
            reaction_times_caption(s.STOP_WATCH_VISUAL_ELAPSED_IN_MS, s.STOP_WATCH_2ND_BUTTON_ELAPSED_IN_MS);
    } else {
        out.disc_visible = false;
        out.caption = kCompletedInstructions;
        out.close_run = true;
        out.show_data_page = run.auto_view_data_table;
    }
    s.FIRST_BUTTON_CLICKED = false;
    s.SECOND_BUTTON_CLICKED = true;
    return out;
}

}  // namespace

TrialOutcome mouse_down(SharedState& s, const RunContext& run, MouseButton button, MonoTime now) {
    if (!run.run_open) return {};
    if (button == MouseButton::Left) return left_press(s, now);
    if (button == MouseButton::Right) return right_press(s, run, now);
    return {};
}

TrialOutcome mouse_up(SharedState& s, const RunContext& run, MouseButton button, MonoTime now) {
    TrialOutcome out;
    if (!run.run_open || button != MouseButton::Left) return out;
    // A release without a trial's press (the press went elsewhere) would time
    // nothing real; it changes nothing.
    if (!s.FIRST_BUTTON_CLICKED) return out;
    // A release stamped before the disc reached the screen came too early,
    // even when it was handled after.
    const bool disc_on_screen = s.STIMULUS_SHOWN && now >= s.STOP_WATCH_VISUAL.started_at();
    if (!disc_on_screen) {
        // With FIRST_BUTTON_CLICKED off, later ticks and onset reports do nothing until the next
        // left press.
        s.STIMULUS_SHOWN = false;
        s.FIRST_BUTTON_CLICKED = false;
        s.STOP_WATCH_2ND_BUTTON.stop(now);
        s.STOP_WATCH_2ND_BUTTON.clear();
        s.STOP_WATCH_DELAY_STIMULUS.stop(now);
        s.STOP_WATCH_DELAY_STIMULUS.clear();
        out.caption = kEarlyReleaseInstructions;
    } else {
        s.FIRST_BUTTON_CLICKED = false;
        s.STIMULUS_SHOWN = false;
        // One timestamp ends the visual interval and starts the second-button one, so no time
        // falls between them.
        s.STOP_WATCH_VISUAL.stop(now);
        s.STOP_WATCH_2ND_BUTTON.clear();
        s.STOP_WATCH_2ND_BUTTON.start(now);
        s.STOP_WATCH_VISUAL_ELAPSED_IN_MS = microseconds_to_milliseconds(s.STOP_WATCH_VISUAL.elapsed_us(now));
    }
    out.disc_visible = false;
    return out;
}

TrialOutcome timer_tick(SharedState& s, MonoTime now) {
    TrialOutcome out;
    if (!stimulus_pending(s)) return out;
    s.STOP_WATCH_DELAY_STIMULUS.stop(now);
    const std::int64_t waited_us = s.STOP_WATCH_DELAY_STIMULUS.elapsed_us(now);
    if (waited_us > static_cast<std::int64_t>(s.DELAY_FOR_STIMULUS_SHOWUP) * 1000) {
        s.STIMULUS_SHOWN = true;
        s.STOP_WATCH_DELAY_STIMULUS.clear();
        out.disc_visible = true;
        s.STOP_WATCH_VISUAL.clear();
        // This start holds only until stimulus_onset replaces it with the time the disc reached
        // the screen.
        s.STOP_WATCH_VISUAL.start(now);
    }
    // Reached whether or not the disc was shown. Before the delay is up nothing was cleared, so
    // the wait still counts from the left press.
    s.STOP_WATCH_DELAY_STIMULUS.start(now);
    return out;
}

}  // namespace velantis
