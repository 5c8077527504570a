/*
 * Simulates a display's refresh on a clock that moves only in advance_to, with the moments of
 * refreshes and takes computed from the refresh count. Requests wait in a queue until flush
 * applies them, in order, at the present moment. A flushed picture then waits under the count of
 * its refresh, is fixed when its take comes, and is recorded as shown at the refresh itself, where
 * its completion is queued for reading. Internally counts stay on one true scale; requests and
 * reports use a scale that lies count_back_ below it.
 */
#include "tests/unit/scripted_display.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace velantis {

ScriptedDisplay::ScriptedDisplay(Setup setup)
    : segments_{Segment{0, setup.phase, setup.interval_us}},
      jitter_us_(std::move(setup.jitter_us)),
      take_lead_refreshes_(setup.take_lead_refreshes),
      report_latency_us_(setup.report_latency_us),
      ust_offset_us_(setup.ust_offset_us),
      take_back_margin_us_(setup.take_back_margin_us),
      now_(setup.start) {
    // Both searches are strict, so a take or refresh exactly at the start moment counts as past.
    // With the default setup refresh 0 is already over and both counters begin at 1.
    next_take_ = first_msc_after(now_, true);
    next_refresh_ = first_msc_after(now_, false);
}

MonoTime ScriptedDisplay::line_at(std::uint64_t msc) const {
    // Segments are kept in rising first_msc, so the search from the back finds the latest one
    // covering msc. The first segment starts at 0, so there is always a match.
    const auto segment = std::find_if(segments_.rbegin(), segments_.rend(),
                                      [msc](const Segment& s) { return s.first_msc <= msc; });
    const auto frames = static_cast<double>(msc - segment->first_msc);
    // Rounding once from the segment's start keeps errors from adding up: at 60 Hz refresh 3 comes
    // at 50000, where three rounded steps of 16667 would give 50001.
    return segment->first_at + static_cast<MonoTime>(std::llround(frames * segment->interval_us));
}

MonoTime ScriptedDisplay::refresh_at(std::uint64_t msc) const {
    const MonoTime jitter = jitter_us_.empty() ? 0 : jitter_us_[msc % jitter_us_.size()];
    return line_at(msc) + jitter;
}

// The lead is counted back from the jittered moment, in the interval of the refresh's own segment.
// At 60 Hz, with a lead of 0.5 and no jitter, refresh 1 comes at 16667 and is taken at 8334.
MonoTime ScriptedDisplay::take_at(std::uint64_t msc) const {
    const auto segment = std::find_if(segments_.rbegin(), segments_.rend(),
                                      [msc](const Segment& s) { return s.first_msc <= msc; });
    return refresh_at(msc) - static_cast<MonoTime>(std::llround(take_lead_refreshes_ * segment->interval_us));
}

// The first refresh whose take (or whose moment) comes after `t`; the moments
// rise with the count, so a halving search finds it.
std::uint64_t ScriptedDisplay::first_msc_after(MonoTime t, bool by_take) const {
    std::uint64_t low = 0;
    // This bounds the search: if no count below 2^36 comes after t, 2^36 itself is returned.
    std::uint64_t high = std::uint64_t{1} << 36;
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if ((by_take ? take_at(middle) : refresh_at(middle)) > t) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

std::uint64_t ScriptedDisplay::first_refresh_at_or_after(MonoTime t) const {
    // Moments are whole microseconds, so "after t - 1" means "at or after t".
    return first_msc_after(t - 1, false);
}

void ScriptedDisplay::change_interval(std::uint64_t msc, double interval_us) {
    if (msc < next_take_ || msc <= segments_.back().first_msc) {
        throw std::logic_error("a display changes mode only on a refresh still ahead");
    }
    // line_at still uses the old interval here, so refresh msc keeps its moment on the line and
    // msc + 1 is the first to come a new interval later. The lead of msc itself already follows
    // the new interval.
    segments_.push_back(Segment{msc, line_at(msc), interval_us});
}

void ScriptedDisplay::advance_to(MonoTime t) {
    if (t < now_) throw std::logic_error("the display's time never goes back");
    for (;;) {
        const MonoTime take_moment = take_at(next_take_);
        const MonoTime refresh_moment = refresh_at(next_refresh_);
        // A take or refresh exactly at t still happens.
        if (std::min(take_moment, refresh_moment) > t) break;
        // A refresh's picture is taken before that refresh, never after it.
        if (take_moment <= refresh_moment) {
            // With a lead of 0 both moments are equal; taking first puts the picture into taken_
            // before refresh looks for it there.
            now_ = take_moment;
            take(next_take_++);
        } else {
            now_ = refresh_moment;
            refresh(next_refresh_++);
        }
    }
    now_ = t;
}

void ScriptedDisplay::take(std::uint64_t msc) {
    const auto waiting = waiting_.find(msc);
    if (waiting == waiting_.end()) return;
    Presentation taken = waiting->second;
    // The place is looked up now, not when the presentation was flushed, so a load flushed in
    // between changes what this refresh shows.
    taken.picture = places_[static_cast<std::size_t>(taken.place)];
    taken_[msc] = taken;
    waiting_.erase(waiting);
}

void ScriptedDisplay::refresh(std::uint64_t msc) {
    const MonoTime at = refresh_at(msc);
    std::vector<std::pair<std::uint32_t, bool>> completed;  // serial, of a picture
    if (const auto taken = taken_.find(msc); taken != taken_.end()) {
        const Presentation& shown = taken->second;
        screen_.push_back(Showing{at, msc, shown.place, shown.picture, shown.x, shown.y});
        completed.emplace_back(shown.serial, true);
        taken_.erase(taken);
    }
    const auto [first, last] = notifies_.equal_range(msc);
    for (auto notify = first; notify != last; ++notify) completed.emplace_back(notify->second, false);
    notifies_.erase(first, last);
    // Completions of one refresh go out in the order of their requests: a notify with serial 5
    // precedes a picture with serial 7, though the picture was gathered first.
    std::sort(completed.begin(), completed.end());
    for (const auto& [serial, of_picture] : completed) report(serial, of_picture, false, msc, at);
}

void ScriptedDisplay::report(std::uint32_t serial, bool of_picture, bool skipped, std::uint64_t msc,
                             MonoTime from) {
    if (broken_ || !reporting_) return;
    // The latency is fixed at queueing, so a later set_report_latency leaves this entry alone.
    // `from` sets only when it can be read; the reported moment is that of refresh msc.
    completions_.push_back(
        Queued{from + report_latency_us_,
               PresentCompletion{serial,
                                 of_picture,
                                 skipped,
                                 RefreshReport{msc - count_back_, refresh_at(msc) + ust_offset_us_},
                                 {}}});
}

void ScriptedDisplay::break_connection() {
    broken_ = true;
    unsent_.clear();
    waiting_.clear();
    taken_.clear();
    notifies_.clear();
    completions_.clear();
}

bool ScriptedDisplay::readable() const {
    return !broken_ && !completions_.empty() && completions_.front().readable_at <= now_;
}

std::optional<MonoTime> ScriptedDisplay::next_report_at() const {
    if (broken_) return std::nullopt;
    std::optional<MonoTime> next;
    const auto consider = [&](MonoTime at) {
        if (at > now_ && (!next || at < *next)) next = at;
    };
    // Completions are read in the order they were sent: one behind another
    // that is not readable yet waits for it.
    MonoTime stream_at = now_;
    for (const Queued& queued : completions_) {
        // If the front is readable at 30000 and the next at 25000, the second counts as 30000 too.
        stream_at = std::max(stream_at, queued.readable_at);
        consider(stream_at);
    }
    // Completions already queued still arrive after stop_reporting, but pending requests will
    // produce none.
    if (!reporting_) return next;
    for (const auto& [msc, presentation] : waiting_) consider(refresh_at(msc) + report_latency_us_);
    for (const auto& [msc, presentation] : taken_) consider(refresh_at(msc) + report_latency_us_);
    for (const auto& [msc, serial] : notifies_) consider(refresh_at(msc) + report_latency_us_);
    return next;
}

bool ScriptedDisplay::on_screen_after(const Cairo::RefPtr<Cairo::ImageSurface>& picture, MonoTime t) const {
    for (std::size_t i = 0; i < screen_.size(); ++i) {
        // Each showing lasts until the next; the latest one up to now.
        const MonoTime until = i + 1 < screen_.size() ? screen_[i + 1].from : now_ + 1;
        // A picture replaced exactly at t does not count. The latest showing ends at now_ + 1, so
        // asking with t equal to now_ still finds it.
        if (screen_[i].picture == picture && until > t) return true;
    }
    return false;
}

std::uint32_t ScriptedDisplay::notify_at(std::uint64_t msc) {
    Request request;
    request.serial = ++last_serial_;
    request.msc = msc;
    unsent_.push_back(request);
    return request.serial;
}

std::uint32_t ScriptedDisplay::notify_next() {
    // The kind is Notify by default, and msc stays empty so that flush picks the next refresh as
    // of that moment.
    Request request;
    request.serial = ++last_serial_;
    unsent_.push_back(request);
    return request.serial;
}

void ScriptedDisplay::load(int place, const Cairo::RefPtr<Cairo::ImageSurface>& picture) {
    if (place < 0 || place >= kPlaces || !picture) throw std::logic_error("no such place, or no picture");
    Request request;
    request.kind = Request::Kind::Load;
    request.place = place;
    request.picture = picture;
    unsent_.push_back(request);
}

std::uint32_t ScriptedDisplay::present_at(int place, int x, int y, std::uint64_t msc,
                                          MonoTime /*not_before*/) {
    if (place < 0 || place >= kPlaces) throw std::logic_error("no such place");
    Request request;
    request.kind = Request::Kind::Present;
    request.serial = ++last_serial_;
    // Always set for a presentation, which is why flush reads it without a check.
    request.msc = msc;
    request.place = place;
    request.x = x;
    request.y = y;
    unsent_.push_back(request);
    return request.serial;
}

bool ScriptedDisplay::flush() {
    if (broken_) return false;
    for (const Request& request : unsent_) {
        switch (request.kind) {
            case Request::Kind::Load:
                places_[static_cast<std::size_t>(request.place)] = request.picture;
                break;
            case Request::Kind::Notify: {
                // Requests carry the reported count: with count_back_ at 40, a request for 60
                // means true refresh 100. The shift is the one in force at the flush, not at the
                // request.
                const std::uint64_t msc = request.msc ? *request.msc + count_back_ : next_refresh_;
                if (msc < next_refresh_) {
                    // That refresh has passed: answered at once, of the current one.
                    report(request.serial, false, false, current_msc(), now_);
                } else {
                    notifies_.emplace(msc, request.serial);
                }
                break;
            }
            case Request::Kind::Present: {
                if (!places_[static_cast<std::size_t>(request.place)]) {
                    throw std::logic_error("a place presented before a picture was loaded into it");
                }
                ++presentations_received_;
                // With next_take_ at 12, a picture asked for true refresh 10 goes to 12.
                const std::uint64_t msc = std::max(*request.msc + count_back_, next_take_);
                if (const auto earlier = waiting_.find(msc); earlier != waiting_.end()) {
                    // The replaced picture never had a refresh of its own, so its completion names
                    // the current one. Only waiting_ is searched, as a picture already taken can
                    // no longer be replaced.
                    report(earlier->second.serial, true, true, current_msc(), now_);
                    waiting_.erase(earlier);
                }
                Presentation presentation;
                presentation.serial = request.serial;
                presentation.place = request.place;
                presentation.x = request.x;
                presentation.y = request.y;
                waiting_[msc] = presentation;
                break;
            }
        }
    }
    unsent_.clear();
    return true;
}

std::vector<PresentCompletion> ScriptedDisplay::take_completions() {
    std::vector<PresentCompletion> read;
    // Stops at the first completion not yet readable, even if a later one is due sooner, which
    // keeps the order sent and agrees with readable().
    while (!broken_ && !completions_.empty() && completions_.front().readable_at <= now_) {
        read.push_back(completions_.front().completion);
        completions_.pop_front();
    }
    return read;
}

}  // namespace velantis
