// Where the stimulus's refresh is targeted, and what happens to it after: the
// decisions of putting the disc on a display refresh, with the display seen
// only through RefreshPresentation and every moment given as an argument. It
// learns the refresh rate at start without blocking, says when the loop must
// wake for a stimulus due at some moment, presents the disc for the first
// refresh at or after that moment, decides whether a button event can still
// take the disc back, and turns the display's reports into what the trial
// needs: the onset, a presentation that never came, or a picture that reached
// the window after it was no longer wanted. When the refresh fit is lost (the
// display's count went back, or its reports no longer give a rate a display
// has: a mode change, another monitor), it learns the refresh again and the
// disc is drawn at once meanwhile. No display, no clock, no toolkit.
#pragma once

#include <cairomm/surface.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/experiment/presentation_tracker.h"
#include "platform/display/refresh_clock.h"
#include "platform/display/refresh_presentation.h"

namespace velantis {

namespace testing {
class DisplayTimingTestView;
class RefreshTargetingTestView;
}  // namespace testing

// The refresh rate to show (to 0.1 Hz on the About page and in the data
// file) once the fit says `fitted_hz`, when `shown_hz` is shown now: the fit
// once it has moved clear of the figure shown, so that a rate near the middle
// of two figures (59.95 Hz) does not flip between them with every report,
// rewriting the data file's lines each time.
double rate_to_show(double shown_hz, double fitted_hz);

class RefreshTargeting {
  public:
    enum class State {
        Learning,  // the refresh rate is not known (yet, or any more): the disc is drawn at once
        Ready,     // the disc goes up on a refresh, timed by the display's report
        Failed,    // no usable reports (why_failed() says why): the disc is drawn at once
    };

    // Refreshes watched at start, and again when the fit is lost. XWayland
    // counts refreshes unevenly while a new window goes on the screen (by the
    // compositor's frame callbacks and by a timer of its own in turns, a
    // count now and then twice or skipped): measured under weston, eight of
    // them gave anything from 52 to 90 Hz on a 60 Hz output, thirty gave 60.0
    // to 60.2 Hz. An X server of its own is watched as long, for a rate right
    // to 0.1 Hz from the start.
    static constexpr int kRefreshesWatched = 30;

    explicit RefreshTargeting(RefreshPresentation& display, int refreshes_watched = kRefreshesWatched);

    // Who hears of the awaited presentation's report (none: it never came),
    // of a picture that reached the window though no longer awaited, and of
    // a change of state or of the rate as shown to 0.1 Hz.
    void on_shown(std::function<void(const std::optional<StimulusShown>&)> handler) {
        shown_ = std::move(handler);
    }
    void on_stray(std::function<void()> handler) { stray_ = std::move(handler); }
    // Who hears that a disc taken back reached the screen all the same (the
    // display had taken it for its refresh earlier than the policy allows
    // for): the release that took it back was followed by the disc.
    void on_withdrawn_shown(std::function<void()> handler) { withdrawn_shown_ = std::move(handler); }
    void on_changed(std::function<void()> handler) { changed_ = std::move(handler); }

    // Starts learning the refresh: every report must lie on the program's
    // clock (not after it was read, nor long before it was asked for).
    void start(MonoTime now);
    [[nodiscard]] State state() const { return state_; }
    [[nodiscard]] const std::string& why_failed() const { return why_failed_; }
    [[nodiscard]] const RefreshClock& refresh() const { return refresh_; }
    // The rate as shown to people, see rate_to_show (0 while the refresh is
    // not known).
    [[nodiscard]] double rate_shown_hz() const { return state_ == State::Ready ? rate_shown_hz_ : 0; }

    // Reads what the display reported and acts on it (its descriptor was
    // readable, or before a decision that needs the latest reports).
    void take_reports(MonoTime now);
    // When check() must run next (learning's time-out, an awaited
    // presentation's give-up); none when nothing waits.
    [[nodiscard]] std::optional<MonoTime> next_check() const;
    void check(MonoTime now);
    // The display's connection broke (`why`, when it says more): an awaited
    // presentation never comes, and the disc is drawn at once from now on.
    void connection_lost(std::string why = {});

    // When the loop must wake for a stimulus due at `due`: early enough to
    // hand the disc to the display before it takes the picture for the first
    // refresh at or after `due`, or `due` itself while the refresh is not
    // known (the disc is then drawn at once). A query: nothing is sent.
    [[nodiscard]] MonoTime wake_at(MonoTime due) const;
    // Presents `frame` at (x, y) of the window for the first refresh at or
    // after `due`; `without` is the same square without the disc, put there
    // instead when the disc is taken back. False while the refresh is not
    // known.
    bool present(const Cairo::RefPtr<Cairo::ImageSurface>& frame,
                 const Cairo::RefPtr<Cairo::ImageSurface>& without, int x, int y, MonoTime due, MonoTime now);
    [[nodiscard]] bool awaiting() const { return presentations_.awaiting(); }

    // The press or release of the button that times the trial, handled at
    // `now`. Events of other buttons leave the presentation alone: the caller
    // does not pass them. With nothing awaited, the event asks the display
    // to report its next refresh: a press starts a trial's wait, and the
    // report keeps the fit close to the display's own count (or finds that
    // count gone back) before the trial's disc is presented.
    TimingEventEffect timing_event(MonoTime now);
    // No trial waits any more: an awaited disc is taken back while it can be,
    // and otherwise forgotten (it then reaches the window as a stray).
    void cancel(MonoTime now);

  private:
    friend class testing::DisplayTimingTestView;
    friend class testing::RefreshTargetingTestView;

    // The last moment a replacement may leave the program and still take the
    // awaited disc's place; none when nothing is awaited.
    [[nodiscard]] std::optional<MonoTime> hand_over_at() const;

    void handle(const PresentCompletion& completion, MonoTime now);
    void handle_reports(MonoTime now);
    void learnt(const RefreshReport& report, MonoTime now);
    // Starts learning the refresh from the next report on, asking for it.
    void learn_from_next(MonoTime now);
    void finish_learning();
    // Adds a report of a refresh while Ready; the fit lost by it sends the
    // targeting back to learning.
    void refit(const RefreshReport& report, MonoTime now);
    void ask_for_next_refresh();
    void fail(std::string why);
    // Takes the awaited disc back; `for_release`: a left event did, and the
    // disc reaching the screen after all is told.
    void withdraw(bool for_release);
    void give_up();
    void notify_if_rate_text_changed();

    RefreshPresentation& display_;
    int refreshes_watched_;
    State state_ = State::Learning;
    std::string why_failed_;
    MonoTime learning_asked_at_ = 0;
    MonoTime learning_until_ = 0;
    int learning_reports_ = 0;
    bool learning_counted_ = false;  // the refreshes to watch were asked for
    RefreshClock refresh_;
    std::string rate_text_;
    double rate_shown_hz_ = 0;
    PresentationTracker presentations_;
    // The awaited presentation's refresh and place, for its withdrawal.
    RefreshTarget presented_for_;
    MonoTime presented_due_ = 0;
    int presented_x_ = 0;
    int presented_y_ = 0;
    MonoTime hand_over_at_ = 0;
    // Reports read and not yet handled; a handler that calls back in while
    // they are handled adds to them instead of handling out of order.
    std::vector<PresentCompletion> reports_;
    bool handling_ = false;

    std::function<void(const std::optional<StimulusShown>&)> shown_;
    std::function<void()> stray_;
    std::function<void()> changed_;
    std::function<void()> withdrawn_shown_;
    // The latest presentations taken back, whose report may still come.
    std::vector<std::uint32_t> withdrawn_;
    std::uint32_t awaited_serial_ = 0;
};

}  // namespace velantis
