// A display for the unit tests: the refresh of a simulated X server on a time
// the test moves forward, the server's rules for a picture presented on a
// refresh, and a record of what the window showed from when. Whatever sits
// above RefreshPresentation runs against it without a display.
//
// The server's rules: refresh n comes at phase + n * interval (plus its
// jitter); the server takes the picture meant for a refresh a lead before it
// (half an interval for Xvfb's simulated refresh, one interval for a server
// that queues its flips on the refresh before). A request reaches the server
// when it is flushed, at the display's present moment. A picture asked for a
// refresh whose take has passed shows on the next refresh still ahead of its
// take; a second picture for a refresh not taken yet replaces the first, which
// completes as skipped at once.
#pragma once

#include <cairomm/surface.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "platform/display/refresh_presentation.h"

namespace velantis {

class ScriptedDisplay final : public RefreshPresentation {
  public:
    struct Setup {
        double interval_us = 1e6 / 60;
        MonoTime phase = 0;  // the moment of refresh 0
        // Refresh n comes jitter_us[n % size] µs off its line (less than half
        // an interval either way).
        std::vector<MonoTime> jitter_us;
        double take_lead_refreshes = 0.5;  // how long before its refresh a picture is taken
        MonoTime report_latency_us = 0;    // from a refresh to its completions being readable
        MonoTime ust_offset_us = 0;        // the reports' clock minus the program's
        MonoTime start = 0;                // the display's present moment at first
        // How long before its take a picture can be replaced by the program's
        // rule (RefreshPresentation::take_back_margin); none: the X server's.
        std::optional<MonoTime> take_back_margin_us;
    };

    // What the window showed from a refresh on.
    struct Showing {
        MonoTime from = 0;
        std::uint64_t msc = 0;
        int place = 0;
        Cairo::RefPtr<Cairo::ImageSurface> picture;  // what the place held when the server took it
        int x = 0;
        int y = 0;
    };

    explicit ScriptedDisplay(Setup setup);

    // The server's refreshes and takes up to `t` happen; time never goes back.
    void advance_to(MonoTime t);
    [[nodiscard]] MonoTime now() const { return now_; }

    // The true moment of refresh `msc`, and the moment the server takes the
    // picture meant for it.
    [[nodiscard]] MonoTime refresh_at(std::uint64_t msc) const;
    [[nodiscard]] MonoTime take_at(std::uint64_t msc) const;
    [[nodiscard]] std::uint64_t first_refresh_at_or_after(MonoTime t) const;

    // The display changes mode: from refresh `msc` on (none of whose pictures
    // has been taken) it refreshes every `interval_us`.
    void change_interval(std::uint64_t msc, double interval_us);
    // The display's count goes back by `by` from now on (another monitor, a
    // mode change): refreshes are reported, and refreshes asked for are
    // taken, on the new count; reports already sent keep the old one.
    void count_back(std::uint64_t by) { count_back_ += by; }
    // Completions of refreshes from now on are readable this long after them.
    void set_report_latency(MonoTime latency_us) { report_latency_us_ = latency_us; }
    // The display keeps refreshing and showing what it was given but reports
    // nothing any more.
    void stop_reporting() { reporting_ = false; }
    // The connection breaks: nothing more reaches the server, is shown or is
    // reported.
    void break_connection();

    // Whether a completion is there to read, and the next moment after now at
    // which more will be, as far as the server knows now (the descriptor
    // turning readable).
    [[nodiscard]] bool readable() const;
    [[nodiscard]] std::optional<MonoTime> next_report_at() const;

    // What the window showed, oldest first (nothing before the first picture).
    [[nodiscard]] const std::vector<Showing>& screen() const { return screen_; }
    // Whether `picture` was on screen at any moment after `t`, up to now.
    [[nodiscard]] bool on_screen_after(const Cairo::RefPtr<Cairo::ImageSurface>& picture, MonoTime t) const;
    // Presentations that reached the server.
    [[nodiscard]] int presentations_received() const { return presentations_received_; }

    [[nodiscard]] int fd() const override { return -1; }  // the tests' loop asks readable() instead
    std::uint32_t notify_at(std::uint64_t msc) override;
    std::uint32_t notify_next() override;
    void load(int place, const Cairo::RefPtr<Cairo::ImageSurface>& picture) override;
    std::uint32_t present_at(int place, int x, int y, std::uint64_t msc, MonoTime not_before) override;
    bool flush() override;
    [[nodiscard]] bool broken() const override { return broken_; }
    std::vector<PresentCompletion> take_completions() override;
    [[nodiscard]] MonoTime take_back_margin() const override {
        return take_back_margin_us_ ? *take_back_margin_us_ : RefreshPresentation::take_back_margin();
    }

  private:
    struct Segment {
        std::uint64_t first_msc = 0;
        MonoTime first_at = 0;  // without jitter
        double interval_us = 0;
    };
    struct Request {
        enum class Kind { Notify, Load, Present } kind = Kind::Notify;
        std::uint32_t serial = 0;
        std::optional<std::uint64_t> msc;  // none: the next refresh
        int place = 0;
        int x = 0;
        int y = 0;
        Cairo::RefPtr<Cairo::ImageSurface> picture;  // loaded
    };
    struct Presentation {
        std::uint32_t serial = 0;
        int place = 0;
        int x = 0;
        int y = 0;
        Cairo::RefPtr<Cairo::ImageSurface> picture;  // once taken
    };
    struct Queued {
        MonoTime readable_at = 0;
        PresentCompletion completion;
    };

    [[nodiscard]] MonoTime line_at(std::uint64_t msc) const;
    void take(std::uint64_t msc);
    void refresh(std::uint64_t msc);
    // A completion of refresh `msc`, readable `report latency` after `from`.
    void report(std::uint32_t serial, bool of_picture, bool skipped, std::uint64_t msc, MonoTime from);
    [[nodiscard]] std::uint64_t first_msc_after(MonoTime t, bool by_take) const;
    [[nodiscard]] std::uint64_t current_msc() const { return next_refresh_ == 0 ? 0 : next_refresh_ - 1; }

    std::vector<Segment> segments_;
    std::vector<MonoTime> jitter_us_;
    double take_lead_refreshes_;
    MonoTime report_latency_us_;
    MonoTime ust_offset_us_;
    std::optional<MonoTime> take_back_margin_us_;
    MonoTime now_;
    std::uint64_t count_back_ = 0;    // the display's true refresh count minus the one it reports
    std::uint64_t next_take_ = 0;     // the first refresh whose picture is not taken yet
    std::uint64_t next_refresh_ = 0;  // the first refresh still to come
    bool reporting_ = true;
    bool broken_ = false;
    std::uint32_t last_serial_ = 0;
    int presentations_received_ = 0;

    std::array<Cairo::RefPtr<Cairo::ImageSurface>, kPlaces> places_;
    std::vector<Request> unsent_;
    std::map<std::uint64_t, Presentation> waiting_;  // by refresh, not taken yet
    std::map<std::uint64_t, Presentation> taken_;    // by refresh, taken for it
    std::multimap<std::uint64_t, std::uint32_t> notifies_;
    std::deque<Queued> completions_;
    std::vector<Showing> screen_;
};

}  // namespace velantis
