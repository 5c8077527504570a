#include "app/experiment/refresh_targeting.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/text/number_format.h"

namespace velantis {

namespace {

// The places on the display of the stimulus's picture and of the same square
// without it.
constexpr int kStimulusPlace = 0;
constexpr int kWithoutStimulusPlace = 1;
// Room for a loop woken late and the picture's way to a busy server: the disc
// is handed over this much before the display takes it.
constexpr MonoTime kPresentMarginUs = 10'000;
// A report read off the display after the loop took its `now` may lie this
// much past it and still be on the program's clock (a slow, busy loop).
constexpr MonoTime kReadAfterNowUs = 100'000;
// Presentations taken back that are remembered; older ones have long
// completed.
constexpr std::size_t kWithdrawnKept = 16;
// The longest wait for one refresh report while learning (a 10 Hz display).
constexpr MonoTime kRefreshReportWaitUs = 150'000;
// The longest wait for the first one: a machine still busy starting the
// session, or a compositor that takes the window's first frames slowly, must
// not leave the whole session without refresh reports.
constexpr MonoTime kFirstRefreshReportWaitUs = 1'000'000;
// A report of a refresh this long before it was asked for is not on the
// program's clock.
constexpr MonoTime kLeastReportAgeUs = 1'000'000;

}  // namespace

double rate_to_show(double shown_hz, double fitted_hz) {
    // Past the half tenth that rounds to the figure shown by this much more.
    constexpr double kClearOfShownHz = 0.07;
    if (format_fixed(fitted_hz, 1) == format_fixed(shown_hz, 1)) return shown_hz;
    return std::abs(fitted_hz - shown_hz) > kClearOfShownHz ? fitted_hz : shown_hz;
}

RefreshTargeting::RefreshTargeting(RefreshPresentation& display, int refreshes_watched)
    : display_(display), refreshes_watched_(std::max(2, refreshes_watched)) {}

void RefreshTargeting::start(MonoTime now) {
    state_ = State::Learning;
    learn_from_next(now);
}

void RefreshTargeting::learn_from_next(MonoTime now) {
    learning_asked_at_ = now;
    learning_until_ = now + kFirstRefreshReportWaitUs;
    learning_reports_ = 0;
    learning_counted_ = false;
    display_.notify_next();
    if (!display_.flush()) connection_lost();
}

std::optional<MonoTime> RefreshTargeting::next_check() const {
    std::optional<MonoTime> next;
    if (state_ == State::Learning) next = learning_until_;
    if (presentations_.awaiting()) {
        next = next ? std::min(*next, presentations_.give_up_at()) : presentations_.give_up_at();
    }
    return next;
}

void RefreshTargeting::check(MonoTime now) {
    take_reports(now);
    if (state_ == State::Learning && now >= learning_until_) finish_learning();
    // The display never reported the presentation: the trial is not timed
    // from a guess.
    if (presentations_.awaiting() && now >= presentations_.give_up_at()) give_up();
}

void RefreshTargeting::connection_lost(std::string why) {
    if (presentations_.awaiting()) give_up();
    fail(why.empty() ? "the display closed the connection of its refresh reports" : std::move(why));
}

void RefreshTargeting::take_reports(MonoTime now) {
    // Read even when they no longer matter: a descriptor left readable would
    // wake the loop over and over.
    std::vector<PresentCompletion> arrived = display_.take_completions();
    if (state_ == State::Failed && !presentations_.awaiting()) return;
    reports_.insert(reports_.end(), arrived.begin(), arrived.end());
    handle_reports(now);
}

void RefreshTargeting::handle_reports(MonoTime now) {
    if (handling_) return;
    handling_ = true;
    while (!reports_.empty()) {
        const PresentCompletion report = reports_.front();
        reports_.erase(reports_.begin());
        handle(report, now);
    }
    handling_ = false;
}

void RefreshTargeting::handle(const PresentCompletion& completion, MonoTime now) {
    if (!completion.of_picture) {
        if (state_ == State::Learning) {
            learnt(completion.refresh, now);
        } else if (state_ == State::Ready) {
            refit(completion.refresh, now);
        }
        return;
    }
    const PresentationTracker::Completed done = presentations_.completed(completion);
    switch (done.outcome) {
        case PresentationTracker::Outcome::Shown:
            // The onset is the display's report, whatever becomes of the fit.
            if (shown_) shown_(done.shown);
            // A picture shown on its refresh marks that refresh too.
            if (!done.shown->refresh->missed && state_ == State::Ready) refit(completion.refresh, now);
            return;
        case PresentationTracker::Outcome::NeverShown:
            if (shown_) shown_(std::nullopt);
            return;
        case PresentationTracker::Outcome::Stray: {
            const auto withdrawn = std::find(withdrawn_.begin(), withdrawn_.end(), completion.serial);
            if (withdrawn != withdrawn_.end()) {
                withdrawn_.erase(withdrawn);
                if (withdrawn_shown_) withdrawn_shown_();
            }
            // What it drew is not what the toolkit believes is there.
            if (stray_) stray_();
            return;
        }
        case PresentationTracker::Outcome::Other:
            return;
    }
}

// The first report says which refresh is current; the rest are asked for one
// by one after it.
void RefreshTargeting::learnt(const RefreshReport& report, MonoTime now) {
    if (report.ust > now + kReadAfterNowUs || report.ust < learning_asked_at_ - kLeastReportAgeUs) {
        fail("the display did not report its refreshes on this computer's clock");
        return;
    }
    refresh_.add(report);
    ++learning_reports_;
    if (!learning_counted_) {
        learning_counted_ = true;
        for (int i = 1; i < refreshes_watched_; ++i)
            display_.notify_at(report.msc + static_cast<std::uint64_t>(i));
        if (!display_.flush()) {
            connection_lost();
            return;
        }
        learning_until_ = now + refreshes_watched_ * kRefreshReportWaitUs;
    }
    if (learning_reports_ >= refreshes_watched_) finish_learning();
}

void RefreshTargeting::finish_learning() {
    if (state_ != State::Learning) return;
    if (!refresh_.known()) {
        fail(learning_reports_ == 0 ? "the display did not answer when asked for its refreshes"
                                    : "the display reported too few of its refreshes to learn their rate");
        return;
    }
    state_ = State::Ready;
    rate_shown_hz_ = refresh_.rate_hz();
    rate_text_ = format_fixed(rate_shown_hz_, 1);
    if (changed_) changed_();
}

void RefreshTargeting::refit(const RefreshReport& report, MonoTime now) {
    refresh_.add(report);
    if (refresh_.known()) {
        notify_if_rate_text_changed();
        return;
    }
    // The count went back or the reports no longer give a display's rate:
    // nothing is timed by a fit there is not. A disc the display can still
    // give back is taken back (the caller draws it at once when it is due),
    // one it has already is still timed by its own report.
    state_ = State::Learning;
    rate_text_.clear();
    if (presentations_.awaiting() && now <= hand_over_at_) withdraw(false);
    learn_from_next(now);
    if (state_ == State::Learning && changed_) changed_();
}

void RefreshTargeting::ask_for_next_refresh() {
    display_.notify_next();
    if (!display_.flush()) connection_lost();
}

void RefreshTargeting::fail(std::string why) {
    if (state_ == State::Failed) return;
    state_ = State::Failed;
    why_failed_ = std::move(why);
    if (changed_) changed_();
}

void RefreshTargeting::notify_if_rate_text_changed() {
    if (state_ != State::Ready) return;
    rate_shown_hz_ = rate_to_show(rate_shown_hz_, refresh_.rate_hz());
    std::string text = format_fixed(rate_shown_hz_, 1);
    if (text == rate_text_) return;
    rate_text_ = std::move(text);
    if (changed_) changed_();
}

MonoTime RefreshTargeting::wake_at(MonoTime due) const {
    const std::optional<RefreshTarget> target = refresh_.first_at_or_after(due);
    if (state_ != State::Ready || !target) return due;
    return display_.taken_at(target->expected_at, due, refresh_.interval_us()) - kPresentMarginUs;
}

bool RefreshTargeting::present(const Cairo::RefPtr<Cairo::ImageSurface>& frame,
                               const Cairo::RefPtr<Cairo::ImageSurface>& without, int x, int y, MonoTime due,
                               MonoTime now) {
    // The reports that came in while the trial waited place the target best.
    take_reports(now);
    const std::optional<RefreshTarget> found = refresh_.first_at_or_after(due);
    if (state_ != State::Ready || !found) return false;
    const RefreshTarget target = *found;
    display_.load(kStimulusPlace, frame);
    display_.load(kWithoutStimulusPlace, without);
    const std::uint32_t serial = display_.present_at(kStimulusPlace, x, y, target.msc, due);
    if (!display_.flush()) {
        connection_lost();
        return false;
    }
    presented_for_ = target;
    presented_x_ = x;
    presented_y_ = y;
    presented_due_ = due;
    hand_over_at_ =
        display_.taken_at(target.expected_at, due, refresh_.interval_us()) - display_.take_back_margin();
    presentations_.asked(serial, target, refresh_.interval_us(), now);
    awaited_serial_ = serial;
    return true;
}

std::optional<MonoTime> RefreshTargeting::hand_over_at() const {
    if (!presentations_.awaiting()) return std::nullopt;
    return hand_over_at_;
}

TimingEventEffect RefreshTargeting::timing_event(MonoTime now) {
    take_reports(now);
    if (!presentations_.awaiting()) {
        if (state_ == State::Ready) ask_for_next_refresh();
        return TimingEventEffect::None;
    }
    if (now <= hand_over_at_) {
        withdraw(true);
        return TimingEventEffect::Withdrawn;
    }
    // The display has the disc for its refresh: the event is judged against
    // the onset it reports.
    return TimingEventEffect::AwaitingReport;
}

void RefreshTargeting::cancel(MonoTime now) {
    if (!presentations_.awaiting()) return;
    if (now <= hand_over_at_) {
        withdraw(false);
    } else {
        presentations_.give_up();
    }
}

// The same place without the disc goes up on the disc's refresh instead, and
// the display skips the disc.
void RefreshTargeting::withdraw(bool for_release) {
    if (for_release) {
        withdrawn_.push_back(awaited_serial_);
        if (withdrawn_.size() > kWithdrawnKept) withdrawn_.erase(withdrawn_.begin());
    }
    display_.present_at(kWithoutStimulusPlace, presented_x_, presented_y_, presented_for_.msc,
                        presented_due_);
    presentations_.give_up();
    if (!display_.flush()) connection_lost();
}

void RefreshTargeting::give_up() {
    presentations_.give_up();
    if (shown_) shown_(std::nullopt);
}

}  // namespace velantis
