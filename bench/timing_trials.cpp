#include "bench/timing_trials.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <stdexcept>

#include "bench/cpu_load.h"
#include "tests/support/program_driver.h"

namespace velantis::bench {

namespace {

using std::chrono::milliseconds;
using testing::Button;
using testing::now_us;
using testing::Page;
using testing::ProgramDriver;
using testing::Rgb;
using testing::ScreenPoint;
using testing::ServerButtonEvent;
using testing::sleep_until_us;

constexpr unsigned kLeft = static_cast<unsigned>(Button::Left);
constexpr unsigned kRight = static_cast<unsigned>(Button::Right);

// Takes the processor-time counters at the start of the trials and works out the use at their end.
class UseMeter {
  public:
    explicit UseMeter(pid_t program)
        : program_(program),
          began_(now_us()),
          machine_(machine_times()),
          self_(process_cpu_seconds(::getpid())),
          program_cpu_(process_cpu_seconds(program)) {}
    MachineUse finish() const {
        const MachineTimes machine = machine_times();
        MachineUse use;
        use.wall = static_cast<double>(now_us() - began_) / 1e6;
        use.processors = machine.processors;
        use.busy = machine.busy - machine_.busy;
        use.total = machine.total - machine_.total;
        use.benchmark = process_cpu_seconds(::getpid()) - self_;
        use.program = process_cpu_seconds(program_) - program_cpu_;
        return use;
    }

  private:
    pid_t program_;
    Micros began_;
    MachineTimes machine_;
    double self_;
    double program_cpu_;
};

// The stamps of left press, left release and right press, in the order the server made them.
void attach_stamps(Trial& trial, const std::vector<ServerButtonEvent>& events) {
    struct Wanted {
        unsigned button;
        bool press;
        std::optional<std::uint32_t>* into;
    };
    const Wanted wanted[] = {
        {kLeft, true, &trial.press_ms}, {kLeft, false, &trial.release_ms}, {kRight, true, &trial.right_ms}};
    std::size_t from = 0;
    for (const Wanted& w : wanted) {
        while (from < events.size() && !(events[from].button == w.button && events[from].press == w.press))
            ++from;
        if (from == events.size()) return;
        *w.into = events[from++].server_ms;
    }
}

std::string settings_for(const Options& options) {
    return "[Velantis]\nnumber_of_measurements=" + std::to_string(options.trials) +
           "\ndelay_for_stimulus_showup_start=" + std::to_string(options.delay_ms) +
           "\ndelay_for_stimulus_showup_end=" + std::to_string(options.delay_ms + 1) +
           "\nauto_view_data_table=1\nshow_fixation_point=1\nshow_instructions=1\n";
}

Micros ms_to_us(double ms) { return static_cast<Micros>(ms * 1000.0); }

}  // namespace

BuildRun run_build(const std::string& name, const std::filesystem::path& program_file, const Options& options,
                   testing::XObserver& observer, std::mt19937_64& random) {
    BuildRun run;
    run.name = name;
    run.program = program_file;
    std::cout << "Running " << options.trials << " trials on the " << name << " (" << program_file.string()
              << ") ..." << std::endl;

    ProgramDriver program(program_file, "program");
    program.write_settings(settings_for(options));
    program.start(milliseconds(30000));
    run.pixel_read_us = std::chrono::duration<double, std::micro>(program.pixel_read_time(100)).count();

    const ScreenPoint probe = program.disc_sample();
    const auto lit = [](Rgb colour) { return !colour.is_black(); };
    const auto dark = [](Rgb colour) { return colour.is_black(); };
    program.move_pointer(program.press_point());
    const UseMeter meter(program.pid());

    SeparatedIntervals holds(kHoldLowMs, kHoldHighMs, kHoldSeparationMs, kSeparatedNeighbours);
    SeparatedIntervals seconds(kSecondLowMs, kSecondHighMs, kSecondSeparationMs, kSeparatedNeighbours);
    std::uniform_real_distribution<double> pause_ms(kPauseLowMs, kPauseHighMs);
    const Micros delay_us = Micros{options.delay_ms} * 1000;
    const std::size_t wanted = static_cast<std::size_t>(options.trials);
    const std::size_t attempts = wanted + 20;

    for (std::size_t attempt = 0; attempt < attempts && run.trials.size() < wanted; ++attempt) {
        if (!program.wait_for_pixel(probe, dark, milliseconds(3000))) {
            throw std::runtime_error("The disc stayed on screen after the trial ended\n" + program.log());
        }
        observer.start_afresh();
        // The pause also lets the X server fall idle, as it is when a participant presses.
        sleep_until_us(now_us() + ms_to_us(pause_ms(random)));

        Trial trial;
        trial.press = observer.press(kLeft);
        const std::optional<DamageSeen> onset =
            observer.wait_for_damage(probe.x, probe.y, trial.press, trial.press + delay_us + kDiscTimeoutUs,
                                     [&] { return lit(program.pixel(probe)); });
        if (!onset) {
            // The program takes this as an early release; the next press repeats the row.
            observer.release(kLeft);
            ++run.disc_not_seen;
            continue;
        }
        trial.onset = *onset;
        const double hold = holds.next(random);
        const double second = seconds.next(random);
        sleep_until_us(trial.onset.arrival + ms_to_us(hold));
        trial.release = observer.release(kLeft);
        sleep_until_us(trial.release + ms_to_us(second));
        trial.right = observer.press(kRight);
        sleep_until_us(trial.right + kRightHoldUs);
        observer.release(kRight);
        attach_stamps(trial, observer.take_button_events());
        run.trials.push_back(trial);
        const std::size_t done = run.trials.size();
        if (done % 50 == 0 && done < wanted) std::cout << "  " << done << " trials" << std::endl;
    }

    run.use = meter.finish();

    // The last trial brings the Data page to the front.
    if (!program.wait_for_page(Page::Data, milliseconds(5000))) program.show_page(Page::Data);
    program.click_copy_button();
    run.rows = testing::read_clipboard_rows(program.clipboard_text());
    std::vector<MadeTrial> made;
    for (const Trial& t : run.trials) made.push_back(MadeTrial{t.hold_ms(), t.second_ms()});
    run.check = check_rows(made, run.rows, kSeparatedNeighbours);
    program.close(milliseconds(10000));
    return run;
}

}  // namespace velantis::bench
