// The program's start: the command line, GTK, the main window and the main
// loop. The timing is chosen by the caller, so the benchmark's comparison
// build can bring its own.
#pragma once

#include <functional>
#include <memory>

#include "app/experiment/trial_timing.h"

namespace velantis {

// Opens the toolkit on the display of this session, choosing its backend:
// X11 first (in a Wayland session that is XWayland, when the compositor offers
// it), then whatever else GTK has. False when no display could be opened.
// Whatever shows the program's window calls this before anything else of GTK.
bool open_display(int& argc, char**& argv);

int run_program(int argc, char** argv, const std::function<std::unique_ptr<TrialTiming>()>& make_timing);

}  // namespace velantis
