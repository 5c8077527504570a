// The display's refresh on Wayland, through the compositor's presentation
// reports (wp_presentation). The stimulus goes up in a surface of the
// program's own, a subsurface of the window's, with a buffer of its own: its
// commits leave the program at the moment chosen for them, apart from the
// toolkit's frames, and each one carries a request for the report of the
// frame that showed it. A thread of its own reads the reports and makes the
// commits at their moment, on an event queue of its own on the toolkit's
// connection; the main loop hears of reports through fd(). Between stimuli
// the subsurface holds one transparent pixel, and a picture is taken down
// once the toolkit's own frame, which draws the same, has been presented.
#pragma once

#include <gtkmm/window.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/refresh_presentation.h"

namespace velantis {

namespace testing {
class WaylandPresentRefreshTestView;
}  // namespace testing

class WaylandPresentRefresh final : public RefreshPresentation {
  public:
    // For `window`, on screen on GTK's Wayland backend; none, with `why_not`
    // saying why, when it is not. The compositor is asked on the thread of
    // its own: when it offers no presentation reports, or gives them on a
    // clock that is not (and cannot be turned into) this computer's
    // monotonic clock, the connection breaks at once and problem() says why.
    static std::unique_ptr<WaylandPresentRefresh> connect(Gtk::Window& window, std::string& why_not);
    ~WaylandPresentRefresh() override;
    WaylandPresentRefresh(const WaylandPresentRefresh&) = delete;
    WaylandPresentRefresh& operator=(const WaylandPresentRefresh&) = delete;

    [[nodiscard]] int fd() const override;
    std::uint32_t notify_at(std::uint64_t msc) override;
    std::uint32_t notify_next() override;
    void load(int place, const Cairo::RefPtr<Cairo::ImageSurface>& picture) override;
    std::uint32_t present_at(int place, int x, int y, std::uint64_t msc, MonoTime not_before) override;
    bool flush() override;
    [[nodiscard]] bool broken() const override;
    std::vector<PresentCompletion> take_completions() override;
    [[nodiscard]] MonoTime taken_at(MonoTime expected_at, MonoTime not_before,
                                    double interval_us) const override;
    // The program holds a picture until its own commit, and a replacement
    // that reaches it before then drops the picture unseen: a take-back
    // works up to the commit itself.
    [[nodiscard]] MonoTime take_back_margin() const override { return 0; }

    // The compositor's program name ("mutter", "weston", ...), when the
    // system tells it; empty otherwise.
    [[nodiscard]] std::string compositor_name() const;
    // The clock the compositor reports on, as it is named to the user.
    [[nodiscard]] std::string clock_name() const;
    // Why the reports cannot be had; empty while they can.
    [[nodiscard]] std::string problem() const;
    // Whether the connection is set up and the picture's surface is on the
    // screen (a first frame of it was presented): reports come at once.
    [[nodiscard]] bool ready() const;

    // The connection and its thread (defined with them).
    struct Connection;

  private:
    friend class testing::WaylandPresentRefreshTestView;

    explicit WaylandPresentRefresh(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> wl_;
};

}  // namespace velantis
