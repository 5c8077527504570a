// The program's start: the command line, GTK, the main window and the main
// loop. The timing is made by the caller, so the benchmark's comparison build
// can bring its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/experiment/trial_timing.h"
#include "platform/display/display_choice.h"

struct _XDisplay;  // Xlib's Display

namespace velantis {

// Opens the toolkit on the display of this session, choosing its backend
// first (see display_choice.h): in a Wayland session whose compositor reports
// when each frame reached the screen, Wayland; otherwise X11 (XWayland in a
// Wayland session), then whatever else GTK has. Returns the choice, which
// says why it was made; none when no display could be opened (`tried` then
// holds the choice that was tried, which says why). Whatever shows the
// program's window calls this before anything else of GTK.
std::optional<DisplayChoice> open_display(int& argc, char**& argv, DisplayChoice* tried = nullptr);

// Makes the trial timing, told how the display was chosen.
using TimingMaker = std::function<std::unique_ptr<TrialTiming>(const DisplayChoice&)>;

int run_program(int argc, char** argv, const TimingMaker& make_timing);

class MainWindow;

// While it lives, a display that goes away ends the window's session in
// order (MainWindow::end_without_display) before the toolkit ends the
// program: on X through Xlib's exit handler, on Wayland when the toolkit
// logs that the compositor's connection is lost, just before it exits (the
// program's writer of GLib's log sees it: made at most once a process).
// Made once the window exists; whatever runs the program's window keeps one
// for as long as its main loop runs.
class DisplayLossWatch {
  public:
    explicit DisplayLossWatch(MainWindow& window);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

    struct Loss;

  private:
    std::unique_ptr<Loss> loss_;
    ::_XDisplay* x_display_ = nullptr;
    bool writer_set_ = false;
};

}  // namespace velantis
