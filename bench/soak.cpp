// The soak: drives the built program through many trials in one run (10,000,
// the most a settings file allows, unless --trials says otherwise), as a
// participant would press, and reports what a long session does to it: the
// trials it recorded, the rows it copies to the clipboard at the end (all of
// them, in order, each line in the exact format), its resident memory along
// the way, and how long each trial takes, early and late in the run.
//
// Each trial: left press; the disc's onset is taken from the X server's damage
// report of the drawing that put it on screen; left release after a short
// hold; right press after a short interval, held until the result caption is
// on screen; then the disc must be gone. The settings give a short delay range
// so that the run stays short.
//
//   soak [--trials N] [--seed S] [--program PATH]
//
// DISPLAY must name an X server with the XTest, DAMAGE and X Input 2 extensions
// and a window manager that maximises windows (scripts/with-xvfb.sh gives both).
// It prints figures and sets no limits on them. It exits with status 1 when
// trials are lost, rows are missing, out of order or not in the format, the
// program crashes or stops responding, or it cannot measure.
//
// The command line is read in soak_options.cpp, the trials are made in
// soak_trials.cpp, and the memory and time figures printed by soak_figures.cpp;
// the rows read back go through the one reader of the copied table
// (tests/support/clipboard_rows.h).
#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/cpu_load.h"
#include "bench/report_format.h"
#include "bench/soak_figures.h"
#include "bench/soak_options.h"
#include "bench/soak_trials.h"
#include "tests/support/clipboard_rows.h"
#include "tests/support/program_driver.h"
#include "tests/support/x_observer.h"

#ifndef VELANTIS_PROGRAM
#define VELANTIS_PROGRAM ""
#endif

namespace velantis::bench {
namespace {

using std::chrono::milliseconds;
using testing::ClipboardTable;
using testing::now_us;
using testing::Page;
using testing::ProgramDriver;
using testing::us_to_ms;

std::string settings_for(const SoakOptions& options) {
    return "[Velantis]\nnumber_of_measurements=" + std::to_string(options.trials) +
           "\ndelay_for_stimulus_showup_start=" + std::to_string(kDelayStartMs) +
           "\ndelay_for_stimulus_showup_end=" + std::to_string(kDelayEndMs) +
           "\nauto_view_data_table=1\nshow_fixation_point=1\nshow_instructions=1\n";
}

std::string log_tail(const ProgramDriver& program) {
    const std::string log = program.log();
    constexpr std::size_t kTail = 4000;
    return log.size() > kTail ? "..." + log.substr(log.size() - kTail) : log;
}

// The end of the run: memory once the trials are done, the copy, the rows read back, the program
// closed.
struct SoakEnd {
    std::optional<Memory> at_end;
    std::optional<Memory> after_copy;
    std::optional<ClipboardTable> copy;
    std::size_t copy_bytes = 0;
    double copy_ms = 0;
    double rows_estimate = 0;
    std::optional<int> exit_status;
};

SoakEnd finish(ProgramDriver& program, std::vector<std::string>& failures) {
    SoakEnd end;
    if (!program.running()) {
        failures.push_back("the program ended before the copy (status " +
                           std::to_string(program.wait_for_exit(milliseconds(1000))) + ")");
        return end;
    }
    end.at_end = read_memory(program.pid());
    try {
        if (!program.data_page_in_front()) program.show_page(Page::Data);
        const Micros copy_began = now_us();
        program.click_copy_button();
        const std::string text = program.clipboard_text();
        end.copy_ms = us_to_ms(now_us() - copy_began);
        if (program.running()) end.after_copy = read_memory(program.pid());
        end.copy = testing::parse_clipboard_rows(text);
        end.copy_bytes = text.size();
        end.rows_estimate = row_bytes_estimate(text);
        end.exit_status = program.close(milliseconds(30000));
    } catch (const std::runtime_error& error) {
        failures.push_back(std::string("the end of the run failed: ") + error.what());
    }
    return end;
}

void report_trials(const SoakTrials& trials, int wanted) {
    const int made = static_cast<int>(trials.times.size());
    std::cout << "\nTrials: " << made << " made (a seen disc, release and right press each), "
              << trials.recorded_seen
              << " recorded as seen on screen (the result caption, or the Data page after the last)\n"
              << "  attempts whose disc did not show within " << kDiscTimeoutUs / 1000
              << " ms (each repeated): " << trials.disc_not_seen.text() << "\n"
              << "  result caption not seen within " << kCaptionTimeoutUs / 1000
              << " ms of the right press, the waiting caption still shown: " << trials.caption_waiting.text()
              << "\n"
              << "  result caption not seen, another caption shown (an early release's): "
              << trials.caption_other.text() << "\n"
              << "  disc still shown " << kDiscGoneTimeoutUs / 1000
              << " ms after the release: " << trials.disc_stayed.text() << "\n";
    if (made == wanted) {
        std::cout << "  after the last trial the Data page "
                  << (trials.data_page_ms ? "came to the front in " + fixed(*trials.data_page_ms, 2) + " ms"
                                          : std::string("did not come to the front"))
                  << "\n";
    }
    const double busy = trials.machine_end.busy - trials.machine_start.busy;
    const double total = trials.machine_end.total - trials.machine_start.total;
    std::cout << "  while the trials ran the " << trials.machine_end.processors << " processors were busy "
              << fixed(total > 0 ? 100.0 * busy / total : 0.0, 1) << " % of the time, the program "
              << (trials.program_cpu_s && total > 0 ? fixed(100.0 * *trials.program_cpu_s / total, 1) + " %"
                                                    : std::string("(ended)"))
              << " (other work on the machine slows trials down)\n";
}

void report_copy(const SoakEnd& end, int made, std::vector<std::string>& failures) {
    if (!end.copy) return;
    const ClipboardTable& copy = *end.copy;
    std::size_t negative = 0;
    for (const testing::ClipboardRow& row : copy.rows) {
        if (row.visual_ms < 0 || row.second_ms < 0) ++negative;
    }
    const auto lines = static_cast<int>(copy.lines);
    std::cout << "Rows copied to the clipboard: " << copy.lines << " of " << made << " (" << end.copy_bytes
              << " bytes; the copy click and reading it back took " << fixed(end.copy_ms, 0)
              << " ms); lines not in the format: " << copy.malformed
              << "; lines not numbered by their place: " << copy.misnumbered
              << "; negative times: " << negative << "\n";
    if (copy.first_malformed) std::cout << "  first wrong " << copy.first_malformed->describe() << "\n";
    if (lines < made) failures.push_back(std::to_string(made - lines) + " trials lost (rows missing)");
    if (lines > made) failures.push_back(std::to_string(lines - made) + " rows more than trials made");
    if (copy.malformed > 0) failures.push_back("lines not in the format");
    if (copy.misnumbered > 0) failures.push_back("rows out of order");
}

void report_memory(const Memory& at_start, const SoakTrials& trials, const SoakEnd& end) {
    const int made = static_cast<int>(trials.times.size());
    const std::optional<Memory>& early = trials.at_memory_trial;
    std::cout << "Memory of the program:\n"
              << "  at the start:                " << memory_text(at_start) << "\n"
              << "  at trial " << kMemoryTrial << ":                " << memory_text(early) << "\n"
              << "  at the end of the trials:    " << memory_text(end.at_end) << "\n"
              << "  after the copy:              " << memory_text(end.after_copy) << "\n";
    if (!early || !end.at_end || made <= kMemoryTrial) return;
    const double per_1000 = static_cast<double>(end.at_end->rss_kb - early->rss_kb) * 1000.0 /
                            static_cast<double>(made - kMemoryTrial);
    std::cout << "  growth from trial " << kMemoryTrial
              << " to the end: " << end.at_end->rss_kb - early->rss_kb << " kB resident, "
              << fixed(per_1000, 1) << " kB per 1000 trials\n";
    if (end.copy && !end.copy->rows.empty()) {
        const auto rows = static_cast<double>(end.copy->rows.size());
        std::cout << "  what the rows need: their text "
                  << fixed(static_cast<double>(end.copy_bytes) / 1024.0 * 1000.0 / rows, 1)
                  << " kB per 1000 rows; as heap blocks, one per cell, about "
                  << fixed(end.rows_estimate / 1024.0 * 1000.0 / rows, 1) << " kB per 1000 rows\n";
    }
}

int run(const SoakOptions& options) {
    const Micros began = now_us();
    const std::uint64_t seed = options.seed_given ? options.seed : std::random_device{}();
    std::mt19937_64 random(seed);
    std::cout << "Velantis soak: " << options.trials << " trials in one run; delay " << kDelayStartMs << ".."
              << kDelayEndMs - 1 << " ms, holds " << kHoldLowMs << ".." << kHoldHighMs
              << " ms from the disc seen, right press " << kGapLowMs << ".." << kGapHighMs
              << " ms after the release, held until the result caption shows; seed " << seed << "\n"
              << "Program: " << options.program.string() << std::endl;

    testing::XObserver observer;
    ProgramDriver program(options.program, "program");
    program.write_settings(settings_for(options));
    const Micros start_began = now_us();
    program.start(milliseconds(120000));
    const double start_s = us_to_ms(now_us() - start_began) / 1000.0;
    const Memory at_start = read_memory(program.pid());
    std::cout << "Window shown " << fixed(start_s, 1) << " s after the start (pid " << program.pid() << "); "
              << memory_text(at_start) << "\n\n";

    const SoakTrials trials = run_soak_trials(program, observer, options, random);
    std::vector<std::string> failures;
    if (!trials.stopped.empty()) failures.push_back(trials.stopped);
    const SoakEnd end = finish(program, failures);

    const int made = static_cast<int>(trials.times.size());
    report_trials(trials, options.trials);
    report_copy(end, made, failures);
    report_memory(at_start, trials, end);
    print_times(std::cout, trials.times);
    std::cout << "  (first and last: means of the first and of the last trials; p99: the slowest 1 % take at "
                 "least this)\n";
    std::cout << "Trials took " << fixed(trials.seconds, 1) << " s, "
              << fixed(made > 0 ? trials.seconds * 1000.0 / made : 0.0, 2) << " ms per trial on average\n";
    if (end.exit_status) {
        std::cout << "Program closed with status " << *end.exit_status << "\n";
        if (*end.exit_status != 0)
            failures.push_back("the program ended with status " + std::to_string(*end.exit_status));
    }
    std::cout << "Total run time " << fixed(us_to_ms(now_us() - began) / 1000.0, 1) << " s\n";
    if (!failures.empty()) {
        std::cout << "\nFAILED:";
        for (const std::string& failure : failures) std::cout << "\n  " << failure;
        std::cout << "\n--- program output ---\n" << log_tail(program) << std::endl;
        return 1;
    }
    std::cout << "\nAll " << made << " trials recorded and copied in order, every line in the format."
              << std::endl;
    return 0;
}

}  // namespace
}  // namespace velantis::bench

int main(int argc, char** argv) {
    try {
        velantis::bench::SoakOptions defaults;
        defaults.program = VELANTIS_PROGRAM;
        const std::optional<velantis::bench::SoakOptions> options =
            velantis::bench::parse_soak_options(argc, argv, std::move(defaults));
        if (!options) return 0;
        return velantis::bench::run(*options);
    } catch (const std::exception& error) {
        std::cerr << "soak: " << error.what() << "\n";
        return 1;
    }
}
