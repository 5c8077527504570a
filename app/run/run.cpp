#include "app/run/run.h"

#include "app/run/instructions.h"

namespace velantis {

std::int32_t draw_delay(std::int32_t from, std::int32_t to, std::mt19937_64& generator) {
    if (to == from) return from;
    std::int64_t low = from;
    std::int64_t high = static_cast<std::int64_t>(to) - 1;
    if (to < from) {
        low = static_cast<std::int64_t>(to) + 1;
        high = from;
    }
    std::uniform_int_distribution<std::int64_t> distribution(low, high);
    return static_cast<std::int32_t>(distribution(generator));
}

Run::Run(std::uint64_t seed, const Options& options)
    : options_(options), generator_(seed), planned_trials_(options.trial_count) {}

void Run::set_options(const Options& options) {
    if (options == options_) return;
    options_ = options;
    options_changed_.emit();
}

FieldUpdate Run::press(MouseButton button, MonoTime now) {
    if (!open_) return {};
    if (button == MouseButton::Left) return left_press(now);
    if (button == MouseButton::Right) return right_press(now);
    return {};
}

// A left press starts a new trial whatever came before; a disc already up
// stays up until the release.
FieldUpdate Run::left_press(MonoTime now) {
    current_ = Trial{};
    current_.delay_drawn_ms = draw_delay(options_.delay_from_ms, options_.delay_to_ms, generator_);
    current_.pressed_at = now;
    phase_ = Phase::Waiting;
    FieldUpdate update;
    update.caption = kHoldInstructions;
    return update;
}

// Only a right press after a left release that followed the stimulus records
// a trial.
FieldUpdate Run::right_press(MonoTime now) {
    FieldUpdate update;
    if (phase_ != Phase::Released) return update;
    phase_ = Phase::Idle;
    current_.second_at = now;
    current_.number = static_cast<int>(trials_.size()) + 1;
    current_.early_releases_before = early_releases_;
    current_.early_releases_seen = early_releases_seen_;
    current_.abandoned_before = abandoned_;
    early_releases_ = 0;
    early_releases_seen_ = 0;
    abandoned_ = 0;
    trials_.push_back(current_);
    const Trial& recorded = trials_.back();
    if (recorded.number < options_.trial_count) {
        update.caption = reaction_times_caption(recorded.visual_ms(), recorded.second_ms());
    } else {
        update.disc_visible = false;
        update.caption = kCompletedInstructions;
        update.show_data_page = options_.auto_view_data_table;
        open_ = false;
    }
    trial_recorded_.emit(recorded);
    return update;
}

FieldUpdate Run::release(MouseButton button, MonoTime now) {
    FieldUpdate update;
    // A release without a trial's press (the press went elsewhere) would time
    // nothing real; it changes nothing.
    if (!open_ || button != MouseButton::Left) return update;
    if (phase_ != Phase::Waiting && phase_ != Phase::Showing) return update;
    // A release stamped before the disc reached the screen came too early,
    // even when it was handled after.
    if (phase_ == Phase::Showing && now >= current_.onset_at) {
        current_.released_at = now;
        phase_ = Phase::Released;
    } else {
        // A release stamped before an onset that came after all: the disc
        // reached the screen after the participant let go.
        if (phase_ == Phase::Showing) early_releases_seen_ += 1;
        phase_ = Phase::Idle;
        early_releases_ += 1;
        update.caption = kEarlyReleaseInstructions;
    }
    update.disc_visible = false;
    return update;
}

std::optional<MonoTime> Run::stimulus_due_at() const {
    if (phase_ != Phase::Waiting) return std::nullopt;
    return current_.pressed_at + static_cast<MonoTime>(current_.delay_drawn_ms) * 1000 + 1;
}

FieldUpdate Run::check_deadline(MonoTime now) {
    FieldUpdate update;
    const std::optional<MonoTime> due = stimulus_due_at();
    if (!due || now < *due) return update;
    phase_ = Phase::Showing;
    current_.onset_at = now;
    update.disc_visible = true;
    return update;
}

void Run::stimulus_onset(MonoTime onset) {
    if (phase_ == Phase::Showing && onset >= current_.onset_at) current_.onset_at = onset;
}

FieldUpdate Run::stimulus_shown(MonoTime onset, const std::optional<RefreshRecord>& refresh) {
    FieldUpdate update;
    if (phase_ != Phase::Waiting) return update;
    phase_ = Phase::Showing;
    current_.onset_at = onset;
    current_.refresh = refresh;
    update.disc_visible = true;
    return update;
}

void Run::end_trial() {
    if (!trial_in_progress()) return;
    phase_ = Phase::Idle;
    trial_ended_.emit();
}

void Run::abandon_trial(const std::string& why) {
    if (!trial_in_progress()) return;
    phase_ = Phase::Idle;
    abandoned_ += 1;
    trial_abandoned_.emit(static_cast<int>(trials_.size()) + 1, why);
    trial_ended_.emit();
}

void Run::start_new() {
    phase_ = Phase::Idle;
    trials_.clear();
    copied_through_ = 0;
    copy_replaced_ = false;
    early_releases_ = 0;
    early_releases_seen_ = 0;
    abandoned_ = 0;
    planned_trials_ = options_.trial_count;
    open_ = true;
    run_started_.emit();
}

void Run::clear_copied() {
    if (copied_through_ == 0) return;  // nothing of this run counts as copied
    copied_through_ = 0;
    copy_replaced_ = true;
}

void Run::close() {
    phase_ = Phase::Idle;
    open_ = false;
}

}  // namespace velantis
