// The program's window as the session tests and the GNOME-session benchmark
// start it inside their own process: a settings file of their own, the
// window over the program's DisplayTiming, shown and waited for until the
// About page names the timing. Its controls are found by their layout ids
// through the toolkit's own names for them, so that a program that may read
// nothing through a test view can use it too.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/experiment/display_timing.h"
#include "app/main_window.h"

namespace velantis::testing {

// A control of a window by its id in the layout ("timing_line"), found
// among the window's widgets by the name the layout gave it. Throws
// std::runtime_error when the window has none.
Gtk::Widget& widget_by_id(Gtk::Widget& root, const std::string& id);
template <class W>
W& widget_by_id(Gtk::Widget& root, const std::string& id) {
    auto* widget = dynamic_cast<W*>(&widget_by_id(root, id));
    if (widget == nullptr) throw std::runtime_error("the control " + id + " is of another kind");
    return *widget;
}

// Queues a redraw of the window and waits until it has painted a frame; the
// display server has then handled all the program sent (a round trip).
// False when no frame was painted in time.
bool wait_for_painted_frame(Gtk::Window& window, int wait_ms);

// The options a session's window starts with.
struct SessionSettings {
    int trials = 10;
    int delay_from_ms = 400;  // the random delay's bounds
    int delay_to_ms = 700;
    std::string more;  // further "key=value" lines, each ending in a line feed
};

class SessionWindow {
  public:
    // Puts the timing the window is made over in the caller's hands, to be
    // watched: returns the timing the window is to use, which hands on to
    // the given one.
    using TimingWrap = std::function<std::unique_ptr<TrialTiming>(std::unique_ptr<DisplayTiming>)>;

    // Writes `folder`/velantis.ini, makes the window on the display the
    // program chose (`choice`) with the run's random delays seeded by `seed`,
    // and shows it.
    SessionWindow(const std::string& folder, const SessionSettings& settings, std::uint64_t seed,
                  const DisplayChoice& choice, const TimingWrap& wrap = {});
    ~SessionWindow();
    SessionWindow(const SessionWindow&) = delete;
    SessionWindow& operator=(const SessionWindow&) = delete;

    // Waits until the window is mapped, and maximised when asked.
    bool wait_shown(bool maximised, int wait_ms);
    // Waits until the About page names the timing and no longer says the
    // refresh is being learnt: it is written once the window is on the
    // screen, and again once the refresh was learnt from the display's
    // reports.
    bool wait_timing_line(int wait_ms);

    [[nodiscard]] MainWindow& window() const { return *window_; }
    [[nodiscard]] DisplayTiming& timing() const { return *timing_; }
    [[nodiscard]] std::string timing_line() const;
    [[nodiscard]] bool disc_shown() const;
    // A point of the black field, away from the scene's pictures, in the
    // window's coordinates.
    [[nodiscard]] Gdk::Point point_on_field() const;

  private:
    DisplayTiming* timing_ = nullptr;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace velantis::testing
