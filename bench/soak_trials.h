// The soak's trials: the program driven through one long run, each trial
// watched on screen through the X server's damage reports, with the memory and
// time figures taken along the way.
#pragma once

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/cpu_load.h"
#include "bench/soak_figures.h"
#include "bench/soak_options.h"
#include "tests/support/program_driver.h"
#include "tests/support/x_observer.h"

namespace velantis::bench {

struct SoakTrials {
    std::vector<TrialTimes> times;  // one per trial made
    std::vector<Sample> samples;    // one per block of trials, printed as they come
    std::optional<Memory> at_memory_trial;
    Incidents disc_not_seen;    // attempts, by the trial they were for
    Incidents caption_waiting;  // result caption not seen: the waiting caption still there
    Incidents caption_other;    // another caption instead (an early release's, or none readable)
    Incidents disc_stayed;
    int recorded_seen = 0;  // trials whose result caption (or, after the last, the Data page) was seen
    std::optional<double> data_page_ms;  // from the last right press to the Data page in front
    std::string stopped;                 // why the trials stopped early, if they did
    double seconds = 0;
    MachineTimes machine_start;
    MachineTimes machine_end;
    std::optional<double> program_cpu_s;  // the program's processor time over the trials, unless it ended
};

// Makes the options' number of trials on the started program (with the Experiment page in front).
SoakTrials run_soak_trials(testing::ProgramDriver& program, testing::XObserver& observer,
                           const SoakOptions& options, std::mt19937_64& random);

}  // namespace velantis::bench
