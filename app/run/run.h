// A run of trials, free of any widget and of any clock: the options in force,
// the state of the trial in progress, the recorded trials and how far they
// were copied. Every operation takes the moment it happened (microseconds on
// the monotonic clock) and says what the Experiment page must show; the other
// pages follow the run through its signals.
#pragma once

#include <sigc++/signal.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/run/options.h"
#include "app/run/trial.h"

namespace velantis {

enum class MouseButton { Left, Right, Middle, Other };

// What the Experiment page shows after an operation; an empty member keeps
// what is shown.
struct FieldUpdate {
    std::optional<std::string> caption;
    std::optional<bool> disc_visible;
    bool show_data_page = false;  // the run was completed and the data are to be seen

    bool operator==(const FieldUpdate&) const = default;
};

// The delay drawn for a trial, in ms: from `from` to `to` - 1; equal bounds
// give that bound; bounds in the wrong order give `to` + 1 to `from`.
std::int32_t draw_delay(std::int32_t from, std::int32_t to, std::mt19937_64& generator);

namespace testing {
class RunTestView;
}

class Run {
  public:
    // A run opens at once with the given options; `seed` seeds the delays.
    Run(std::uint64_t seed, const Options& options);

    // --- Options ----------------------------------------------------------------------------
    [[nodiscard]] const Options& options() const { return options_; }
    void set_options(const Options& options);

    // --- The trial in progress --------------------------------------------------------------
    FieldUpdate press(MouseButton button, MonoTime now);
    FieldUpdate release(MouseButton button, MonoTime now);
    // When the waiting trial's stimulus is due (the first moment past its
    // drawn delay from the left press); none when no trial waits.
    [[nodiscard]] std::optional<MonoTime> stimulus_due_at() const;
    // Shows the stimulus when it is due at `now`.
    FieldUpdate check_deadline(MonoTime now);
    // The disc reached the screen at `onset` (no earlier than the moment it
    // was decided to show it): the visual time counts from there.
    void stimulus_onset(MonoTime onset);
    // The display reported that the waiting trial's disc reached the screen,
    // with the refresh that showed it when the display counts refreshes: it
    // shows from `onset`, whatever the deadline said.
    FieldUpdate stimulus_shown(MonoTime onset, const std::optional<RefreshRecord>& refresh);
    // The disc of the latest early release reached the screen after all (the
    // display had it for its refresh already): that release counts as one
    // the disc followed.
    void early_release_seen_after_all() {
        if (early_releases_seen_ < early_releases_) early_releases_seen_ += 1;
    }
    // Whether a trial has begun and not ended (recorded or released early).
    [[nodiscard]] bool trial_in_progress() const { return phase_ != Phase::Idle; }
    // Ends a trial in progress without a row (the page was left, a question
    // was asked); emits signal_trial_ended when there was one.
    void end_trial();
    // The program gave up the trial in progress for `why` (one line, for the
    // data file): it ends as with end_trial, and counts as abandoned in the
    // next recorded trial. Emits signal_trial_abandoned first.
    void abandon_trial(const std::string& why);

    // --- The run ----------------------------------------------------------------------------
    // The trial count in force when the run opened.
    [[nodiscard]] int planned_trials() const { return planned_trials_; }
    [[nodiscard]] const std::vector<Trial>& trials() const { return trials_; }
    // Empties the run and opens a new one; a trial in progress ends first.
    void start_new();
    // No more trials: the run was completed or the window closes.
    void close();

    // --- Copies -----------------------------------------------------------------------------
    // The recorded trials were copied to the clipboard.
    void mark_copied() {
        copied_through_ = static_cast<int>(trials_.size());
        copy_replaced_ = false;
    }
    // The copy left the clipboard (another program put something else there):
    // its trials count as not copied again.
    void clear_copied();
    [[nodiscard]] int uncopied() const { return static_cast<int>(trials_.size()) - copied_through_; }
    // Whether this run's last copy was replaced on the clipboard since it was
    // made (until the next copy or the next run).
    [[nodiscard]] bool copy_replaced() const { return copy_replaced_; }

    // --- Signals ----------------------------------------------------------------------------
    sigc::signal<void(const Trial&)>& signal_trial_recorded() { return trial_recorded_; }
    sigc::signal<void()>& signal_run_started() { return run_started_; }
    sigc::signal<void()>& signal_trial_ended() { return trial_ended_; }
    // A trial was abandoned before the trial of number `before_trial` would
    // be recorded, and why.
    sigc::signal<void(int before_trial, const std::string& why)>& signal_trial_abandoned() {
        return trial_abandoned_;
    }
    sigc::signal<void()>& signal_options_changed() { return options_changed_; }

  private:
    friend class testing::RunTestView;

    enum class Phase {
        Idle,      // no trial: waiting for a left press
        Waiting,   // left held, the stimulus not yet due
        Showing,   // the stimulus is up, left still held
        Released,  // left released after the stimulus: waiting for the right press
    };

    FieldUpdate left_press(MonoTime now);
    FieldUpdate right_press(MonoTime now);

    Options options_;
    std::mt19937_64 generator_;
    bool open_ = true;
    int planned_trials_ = 0;
    std::vector<Trial> trials_;
    int copied_through_ = 0;
    bool copy_replaced_ = false;
    int early_releases_ = 0;       // since the last recorded trial
    int early_releases_seen_ = 0;  // of those, the ones the disc followed on the screen
    int abandoned_ = 0;            // trials abandoned since the last recorded trial
    Phase phase_ = Phase::Idle;
    Trial current_;

    sigc::signal<void(const Trial&)> trial_recorded_;
    sigc::signal<void()> run_started_;
    sigc::signal<void()> trial_ended_;
    sigc::signal<void(int, const std::string&)> trial_abandoned_;
    sigc::signal<void()> options_changed_;
};

}  // namespace velantis
