// velantis_poll_baseline: the program timed by a 20 ms poll and handler times,
// for the timing benchmark to compare against. Never installed.
#include "app/program.h"
#include "bench/poll_baseline/poll_timing.h"

int main(int argc, char** argv) {
    return velantis::run_program(
        argc, argv, [](const velantis::DisplayChoice&) { return std::make_unique<velantis::PollTiming>(); });
}
