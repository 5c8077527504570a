#include "bench/timing_trials.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <stdexcept>

#include "bench/compositor_view.h"
#include "bench/cpu_load.h"
#include "bench/refresh_watch.h"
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
    // Subtracts the constructor's readings from fresh ones, so the figures cover only the time
    // between the two. The wall time is turned from microseconds into seconds.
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
    // The search never goes back, so an event is used once and the order holds. For left press,
    // left release, right press, right release, the first three are taken and the last is ignored.
    std::size_t from = 0;
    for (const Wanted& w : wanted) {
        while (from < events.size() && !(events[from].button == w.button && events[from].press == w.press))
            ++from;
        // A missing event ends the search, and the stamps after it stay empty too: without a left
        // release, right_ms is not set even if a right press was heard.
        if (from == events.size()) return;
        *w.into = events[from++].server_ms;
    }
}

// The two delays are 1 ms apart, such as 200 and 201, which keeps the start below the end.
// run_build reckons with the lower one.
std::string settings_for(const Options& options) {
    return "[Velantis]\nnumber_of_measurements=" + std::to_string(options.trials) +
           "\ndelay_for_stimulus_showup_start=" + std::to_string(options.delay_ms) +
           "\ndelay_for_stimulus_showup_end=" + std::to_string(options.delay_ms + 1) +
           "\nauto_view_data_table=1\nshow_fixation_point=1\nshow_instructions=1\n";
}

// Drops the fraction of a microsecond: 12.3456 ms becomes 12345.
Micros ms_to_us(double ms) { return static_cast<Micros>(ms * 1000.0); }

// Places the trial on the display's refreshes, from the fit as it stood at the press. The deadline is
// the middle of the millisecond the server stamped the press with, plus the drawn delay: the program
// places the press inside that millisecond by its arrival, within half a millisecond of that middle,
// and its own deadline lies 1 µs after the press it placed.
void place_on_refreshes(Trial& trial, const RefreshClock& at_press,
                        const std::vector<PresentCompletion>& pictures, Micros delay_us) {
    // Without a stamp from the server, the benchmark's own time just before the press stands in.
    const Micros press =
        trial.press_ms ? testing::server_ms_start_us(*trial.press_ms, trial.press) + 500 : trial.press;
    trial.interval_us = at_press.interval_us();
    // With the press at 1,000,500 and a delay of 200,000, the target is the first refresh at or
    // after 1,200,501.
    trial.target = at_press.first_at_or_after(press + delay_us + 1);
    trial.seen_refresh = at_press.first_at_or_after(trial.onset.arrival);
    for (const PresentCompletion& picture : pictures) {
        // Pictures shown before the press or after the release do not count towards this trial. Of
        // the rest, the first in the list is kept and all are counted.
        if (picture.refresh.ust < trial.press || picture.refresh.ust > trial.release) continue;
        if (!trial.presented) trial.presented = picture;
        ++trial.presentations;
    }
}

}  // namespace

// Runs the trials in one pass and returns everything measured. The result can hold fewer trials
// than asked for when too many discs go unseen, and it throws when a disc does not go away.
BuildRun run_build(const RunSetup& setup, const Options& options, testing::XObserver& observer,
                   const CompositorView* compositor, std::mt19937_64& random) {
    BuildRun run;
    run.setup = setup;
    std::cout << "Running " << options.trials << " trials on the " << setup.name << " ("
              << setup.program.string() << ") ..." << std::endl;

    ProgramDriver program(setup.program, "program");
    // Settings and environment are put in place before the program starts, and the window must
    // exist before its refreshes can be watched.
    program.write_settings(settings_for(options));
    for (const auto& [name, value] : setup.environment) program.set_environment(name, value);
    program.start(milliseconds(30000));
    if (setup.full_screen) program.enter_full_screen(milliseconds(10000));
    run.pixel_read_us = std::chrono::duration<double, std::micro>(program.pixel_read_time(100)).count();
    RefreshWatch watch(static_cast<std::uint32_t>(program.window()));
    watch.learn();

    const ScreenPoint probe = program.disc_sample();
    const auto lit = [](Rgb colour) { return !colour.is_black(); };
    const auto dark = [](Rgb colour) { return colour.is_black(); };
    program.move_pointer(program.press_point());
    // Created after start-up and the learning of the refreshes, so their processor time is not
    // counted.
    const UseMeter meter(program.pid());

    SeparatedIntervals holds(kHoldLowMs, kHoldHighMs, kHoldSeparationMs, kSeparatedNeighbours);
    SeparatedIntervals seconds(kSecondLowMs, kSecondHighMs, kSecondSeparationMs, kSeparatedNeighbours);
    std::uniform_real_distribution<double> pause_ms(kPauseLowMs, kPauseHighMs);
    const Micros delay_us = Micros{options.delay_ms} * 1000;
    const std::size_t wanted = static_cast<std::size_t>(options.trials);
    // Allows for 20 attempts without a disc: 200 wanted trials get at most 220 attempts.
    const std::size_t attempts = wanted + 20;

    for (std::size_t attempt = 0; attempt < attempts && run.trials.size() < wanted; ++attempt) {
        // The disc of the previous trial must be gone first, or its lit pixel would be taken for
        // the new onset.
        if (!program.wait_for_pixel(probe, dark, milliseconds(3000))) {
            throw std::runtime_error("The disc stayed on screen after the trial ended\n" + program.log());
        }
        observer.start_afresh();
        if (compositor != nullptr) {
            const std::optional<bool> redirected = compositor->redirected(program.window());
            // An empty answer means it could not be told and counts in neither figure, so
            // redirected never exceeds composition_checked.
            if (redirected) ++run.composition_checked;
            if (redirected.value_or(false)) ++run.redirected;
        }
        // A fresh report of the refresh grid, in before the press. The pause also lets the X server
        // fall idle, as it is when a participant presses.
        watch.ask_next();
        sleep_until_us(now_us() + ms_to_us(pause_ms(random)));
        watch.take();
        // A copy, because the watch takes in further reports during the trial while
        // place_on_refreshes needs the fit as it stood at the press.
        const RefreshClock at_press = watch.clock();

        Trial trial;
        trial.press = observer.press(kLeft);
        const std::optional<DamageSeen> onset =
            observer.wait_for_damage(probe.x, probe.y, trial.press, trial.press + delay_us + kDiscTimeoutUs,
                                     [&] { return lit(program.pixel(probe)); });
        if (!onset) {
            // The program takes this as an early release; the next press repeats the row.
            observer.release(kLeft);
            ++run.disc_not_seen;
            // The attempt is used up but adds no trial. The hold and second intervals are drawn
            // only after an onset, so none is spent here.
            continue;
        }
        trial.onset = *onset;
        const double hold = holds.next(random);
        const double second = seconds.next(random);
        // The hold is counted from the moment the disc was seen, not from the press, and the
        // second interval from the release. Trial's hold_ms() and second_ms() measure from the
        // same points.
        sleep_until_us(trial.onset.arrival + ms_to_us(hold));
        trial.release = observer.release(kLeft);
        sleep_until_us(trial.release + ms_to_us(second));
        trial.right = observer.press(kRight);
        sleep_until_us(trial.right + kRightHoldUs);
        observer.release(kRight);
        attach_stamps(trial, observer.take_button_events());
        watch.take();
        place_on_refreshes(trial, at_press, watch.take_pictures(), delay_us);
        run.trials.push_back(trial);
        const std::size_t done = run.trials.size();
        if (done % 50 == 0 && done < wanted) std::cout << "  " << done << " trials" << std::endl;
    }

    // Read before the page and clipboard work below, which would otherwise count as use during the
    // trials.
    run.use = meter.finish();
    watch.take();
    run.interval_us = watch.clock().interval_us();

    // The last trial brings the Data page to the front, and the window off the whole screen.
    if (setup.full_screen) program.wait_for_maximised(milliseconds(5000));
    if (!program.wait_for_page(Page::Data, milliseconds(5000))) program.show_page(Page::Data);
    program.click_copy_button();
    run.rows = testing::read_clipboard_rows(program.clipboard_text());
    std::vector<MadeTrial> made;
    // Uses the intervals as they were really made, not as drawn, since a sleep can end late. An
    // onset at 1,000,000 and a release at 1,312,500 give a hold of 312.5 ms.
    for (const Trial& t : run.trials) made.push_back(MadeTrial{t.hold_ms(), t.second_ms()});
    run.check = check_rows(made, run.rows, kSeparatedNeighbours);
    // Closed only after the rows are read, because under X the program that owns the clipboard is
    // the one that hands out its text.
    program.close(milliseconds(10000));
    return run;
}

}  // namespace velantis::bench
