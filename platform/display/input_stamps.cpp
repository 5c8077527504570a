#include "platform/display/input_stamps.h"

#include <algorithm>

namespace velantis {

namespace {

constexpr MonoTime kMsUs = 1000;
// How much later than its least delay an event reaches the program on an
// idle machine, at most: a wake-up of the reader's thread.
constexpr MonoTime kIdleJitterUs = 100;
// A finer stamp cut to the microsecond the program counts in.
constexpr MonoTime kFineBoundUs = 1;

// The start of the millisecond stamped `stamp_ms` on the program's clock, in
// the hour before `reference` (or up to a millisecond after it, the one the
// reference lies in); none when the stamp lies elsewhere (a broken stamp).
std::optional<MonoTime> stamp_start(std::uint32_t stamp_ms, MonoTime reference) {
    const MonoTime reference_ms = reference / kMsUs;
    // 32-bit differences survive the wrap of the display's count.
    const auto age_ms = static_cast<std::int32_t>(static_cast<std::uint32_t>(reference_ms) - stamp_ms);
    if (age_ms < 0 || static_cast<MonoTime>(age_ms) * kMsUs > ButtonStampEstimator::kLongestBelievedDelayUs)
        return std::nullopt;
    return (reference_ms - age_ms) * kMsUs;
}

// Half the width of [from, to], rounded up.
MonoTime half_width(MonoTime from, MonoTime to) { return (to - from + 1) / 2; }

}  // namespace

MonoTime x_server_stamp_lag_us(MonoTime coarse_resolution_us) {
    return coarse_resolution_us > 0 && coarse_resolution_us <= kMsUs ? coarse_resolution_us : 0;
}

std::string button_time_method_key(ButtonTimeMethod method) {
    switch (method) {
        case ButtonTimeMethod::Handled:
            return "handled";
        case ButtonTimeMethod::Arrival:
            return "arrival";
        case ButtonTimeMethod::StampMs:
            return "stamp_ms";
        case ButtonTimeMethod::StampArrival:
            return "stamp_ms+arrival";
        case ButtonTimeMethod::StampFine:
            return "stamp_ns";
    }
    return "handled";
}

ButtonStamp ButtonStampEstimator::estimate(const ButtonWitness& event) {
    // An arrival read after the event was handled is not this event's.
    std::optional<MonoTime> arrival = event.arrival;
    if (arrival && *arrival > event.handled) arrival.reset();
    ButtonStamp stamp;
    if (event.stamp_on_clock) {
        ButtonWitness checked = event;
        checked.arrival = arrival;
        stamp = from_stamp(checked);
    } else if (arrival) {
        stamp = ButtonStamp{*arrival, ButtonTimeMethod::Arrival, std::nullopt};
    } else {
        stamp = ButtonStamp{event.handled, ButtonTimeMethod::Handled, std::nullopt};
    }
    note(stamp);
    return stamp;
}

ButtonStamp ButtonStampEstimator::from_stamp(const ButtonWitness& event) {
    const std::optional<MonoTime> start = stamp_start(event.stamp_ms, event.handled);
    if (!start) {
        // A stamp no event of the last hour can have: the arrival, or the
        // handling, is all there is.
        if (event.arrival) return ButtonStamp{*event.arrival, ButtonTimeMethod::Arrival, std::nullopt};
        return ButtonStamp{event.handled, ButtonTimeMethod::Handled, std::nullopt};
    }
    // The millisecond is [start, end), longer by the stamps' lag.
    const MonoTime end = *start + kMsUs + stamp_lag_us_;
    // An arrival before its stamp's millisecond cannot be the event's: it is
    // left out, and nothing is learnt from it.
    std::optional<MonoTime> arrival = event.arrival;
    if (arrival && *arrival < *start) arrival.reset();

    if (event.fine_stamp_ns) {
        // Believed when it names the same millisecond as the whole stamp.
        const std::int64_t ns = *event.fine_stamp_ns;
        const auto fine_ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ns / 1'000'000));
        const MonoTime fine = ns / 1000;
        if (fine_ms == event.stamp_ms && fine >= *start && fine < end) {
            return ButtonStamp{std::min(fine, arrival.value_or(event.handled)), ButtonTimeMethod::StampFine,
                               kFineBoundUs};
        }
    }

    // The event happened in its millisecond, and before it reached the
    // program: before its arrival, or else before it was handled.
    const MonoTime latest = std::min(end, arrival.value_or(event.handled));
    if (!arrival) {
        return ButtonStamp{*start + half_width(*start, latest), ButtonTimeMethod::StampMs,
                           half_width(*start, latest)};
    }
    const MonoTime delay = *arrival - *start;
    least_delay_ = least_delay_ ? std::min(*least_delay_, delay) : delay;
    ++arrivals_learnt_;
    // On an idle machine an event reaches the program after its least delay,
    // or little later: its moment lies just before arrival - least delay.
    // That point is taken once the least delay is learnt (the least includes
    // this event's delay, so the point never lies before the millisecond).
    // A point a little past the millisecond is an event at its very end that
    // came a little late; one further past says nothing more than its stamp:
    // the middle of what is left. A late event whose point still lies in its
    // millisecond is placed later than it was by its lateness, as an arrival
    // alone would be, and never outside its millisecond.
    const MonoTime bound = half_width(*start, latest);
    const MonoTime placed = *arrival - *least_delay_;
    if (arrivals_learnt_ >= kArrivalsLearnt && placed < end + kIdleJitterUs)
        return ButtonStamp{std::clamp(placed, *start, std::min(latest, end - 1)),
                           ButtonTimeMethod::StampArrival, bound};
    const ButtonTimeMethod method = latest < end ? ButtonTimeMethod::StampArrival : ButtonTimeMethod::StampMs;
    return ButtonStamp{*start + bound, method, bound};
}

namespace {

// The way of a run's times: an event whose arrival came too late to narrow
// its stamp down was still taken the way of the run, from the stamp with the
// reader's help at hand.
ButtonTimeMethod way_of(ButtonTimeMethod method) {
    return method == ButtonTimeMethod::StampArrival ? ButtonTimeMethod::StampMs : method;
}

}  // namespace

void ButtonStampEstimator::note(const ButtonStamp& stamp) {
    const ButtonTimeMethod way = way_of(stamp.method);
    worst_method_ = worst_method_ ? std::min(*worst_method_, way) : way;
    narrowed_seen_ = narrowed_seen_ || stamp.method == ButtonTimeMethod::StampArrival;
    if (!stamp.bound_us) {
        unbounded_seen_ = true;
        return;
    }
    largest_bound_ = largest_bound_ ? std::max(*largest_bound_, *stamp.bound_us) : *stamp.bound_us;
}

void ButtonStampEstimator::start_facts() {
    worst_method_.reset();
    narrowed_seen_ = false;
    largest_bound_.reset();
    unbounded_seen_ = false;
}

std::optional<ButtonTimeFacts> ButtonStampEstimator::facts() const {
    if (!worst_method_) return std::nullopt;
    ButtonTimeFacts facts;
    facts.method = *worst_method_ == ButtonTimeMethod::StampMs && narrowed_seen_
                       ? ButtonTimeMethod::StampArrival
                       : *worst_method_;
    if (!unbounded_seen_) facts.bound_us = largest_bound_;
    return facts;
}

void ButtonArrivalLog::add(const ButtonArrival& arrival) {
    {
        const std::lock_guard lock(mutex_);
        kept_[next_] = arrival;
        taken_[next_] = false;
        next_ = (next_ + 1) % kKept;
        count_ = std::min(count_ + 1, kKept);
    }
    added_.notify_all();
}

std::optional<ButtonArrival> ButtonArrivalLog::take(std::uint32_t stamp_ms, unsigned button, bool press,
                                                    std::chrono::microseconds wait) {
    std::unique_lock lock(mutex_);
    std::optional<ButtonArrival> found = take_locked(stamp_ms, button, press);
    // A reader that never read an event may not be given any: not waited for.
    if (found || count_ == 0 || wait.count() <= 0) return found;
    added_.wait_for(lock, wait, [&] {
        found = take_locked(stamp_ms, button, press);
        return found.has_value();
    });
    return found;
}

std::optional<ButtonArrival> ButtonArrivalLog::take_locked(std::uint32_t stamp_ms, unsigned button,
                                                           bool press) {
    std::optional<std::size_t> same_button;
    std::optional<std::size_t> other;
    int others = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const std::size_t at = (next_ + kKept - 1 - i) % kKept;  // the newest first
        const ButtonArrival& a = kept_[at];
        if (taken_[at] || a.stamp_ms != stamp_ms || a.press != press) continue;
        if (a.button == button && !same_button) same_button = at;
        if (a.button != button) {
            other = at;
            ++others;
        }
    }
    // The display may number the buttons otherwise than the toolkit (a
    // mapping for the left hand): a single event of that moment is the one.
    const std::optional<std::size_t> at = same_button ? same_button : (others == 1 ? other : std::nullopt);
    if (!at) return std::nullopt;
    taken_[*at] = true;
    return kept_[*at];
}

}  // namespace velantis
