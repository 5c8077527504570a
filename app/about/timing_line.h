// The About page's timing line (also the data file's "# timing:" line): how
// button times are taken and how the stimulus is timed on the display the
// window is on, in sentences made from the facts the display timing gathered.
// Display-free.
#pragma once

#include <string>

#include "app/run/timing_facts.h"

namespace velantis {

std::string timing_line(const TimingFacts& facts);

}  // namespace velantis
