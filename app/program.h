// The program's start: the command line, GTK, the main window and the main
// loop. The timing is chosen by the caller, so the benchmark's comparison
// build can bring its own.
#pragma once

#include <functional>
#include <memory>

#include "app/experiment/trial_timing.h"

namespace velantis {

int run_program(int argc, char** argv, const std::function<std::unique_ptr<TrialTiming>()>& make_timing);

}  // namespace velantis
