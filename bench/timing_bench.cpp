// The timing benchmark: runs trials on the event-time program and on the
// comparison build that polls every 20 ms and times events when their
// handlers run, in the same run, on the same X server, and prints how far the
// recorded times lie from the times the benchmark made.
//
// Each trial: left press; the disc's onset is taken from the server's damage
// report of the drawing that put it on screen; left release after a random
// hold counted from that onset; right press after a second random interval.
// At the end the data table is copied to the clipboard and read back.
//
//   timing_bench [--trials N] [--load] [--delay MS] [--seed S] [--csv FILE]
//                [--program PATH] [--baseline PATH]
//
// DISPLAY must name an X server with the XTest, DAMAGE and X Input 2 extensions
// and a window manager that maximises windows (scripts/with-xvfb.sh gives both).
// It prints figures; it sets no limits and fails only when it cannot measure.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/cpu_load.h"
#include "bench/x_observer.h"
#include "tests/e2e/program_driver.h"

#ifndef VELANTIS_PROGRAM
#define VELANTIS_PROGRAM ""
#endif
#ifndef VELANTIS_POLL_BASELINE_PROGRAM
#define VELANTIS_POLL_BASELINE_PROGRAM ""
#endif

namespace velantis::bench {
namespace {

namespace fs = std::filesystem;
using e2e::Button;
using e2e::ProgramDriver;
using e2e::Rgb;
using e2e::ScreenPoint;
using std::chrono::milliseconds;

constexpr int kMaxTrials = 10000;  // the most trials a settings file can ask for
constexpr double kHoldLowMs = 150;
constexpr double kHoldHighMs = 600;
constexpr double kSecondLowMs = 100;
constexpr double kSecondHighMs = 400;
// Neighbouring trials' intervals are kept this far apart, so that a shifted row shows.
constexpr double kHoldSeparationMs = 60;
constexpr double kSecondSeparationMs = 40;
constexpr std::size_t kSeparatedNeighbours = 3;
constexpr Micros kRightHoldUs = 40'000;  // how long the right button stays down
constexpr double kPauseLowMs = 60;       // between one trial's end and the next press
constexpr double kPauseHighMs = 160;
constexpr Micros kDiscTimeoutUs = 3'000'000;  // beyond the delay, before a trial is given up
constexpr unsigned kLeft = static_cast<unsigned>(Button::Left);
constexpr unsigned kRight = static_cast<unsigned>(Button::Right);

// Goals of the event-time program on this kind of machine, in ms.
constexpr double kGoalMedian = 0.3;
constexpr double kGoalVisualSd = 0.29 * 1.2;  // one whole-millisecond stamp in the time
constexpr double kGoalSecondSd = 0.41 * 1.2;  // two stamps in the time
constexpr double kGoalLatenessP50 = 1.0;
constexpr double kGoalLatenessP99 = 2.0;

struct Options {
    int trials = 200;
    bool load = false;
    int delay_ms = 300;
    std::uint64_t seed = 0;
    bool seed_given = false;
    fs::path csv;
    fs::path program = VELANTIS_PROGRAM;
    fs::path baseline = VELANTIS_POLL_BASELINE_PROGRAM;
};

void print_usage(std::ostream& out) {
    out << "Usage: timing_bench [--trials N] [--load] [--delay MS] [--seed S] [--csv FILE]\n"
           "                    [--program PATH] [--baseline PATH]\n"
           "  --trials N       trials per build, 1 to 10000 (default 200)\n"
           "  --load           keep every processor busy with a spinning process meanwhile\n"
           "  --delay MS       the stimulus delay set in both programs (default 300)\n"
           "  --seed S         seed of the random hold times and intervals\n"
           "  --csv FILE       also write every trial's figures to FILE\n"
           "  --program PATH   the event-time program (default: the one built with this benchmark)\n"
           "  --baseline PATH  the comparison build with the 20 ms poll (default: likewise)\n";
}

// Returns none when only the usage was asked for.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--trials") {
            options.trials = whole_number(value(), arg, 1, kMaxTrials);
        } else if (arg == "--load") {
            options.load = true;
        } else if (arg == "--delay") {
            options.delay_ms = whole_number(value(), arg, 1, 10000);
        } else if (arg == "--seed") {
            options.seed = seed_number(value(), arg);
            options.seed_given = true;
        } else if (arg == "--csv") {
            options.csv = value();
        } else if (arg == "--program") {
            options.program = value();
        } else if (arg == "--baseline") {
            options.baseline = value();
        } else if (arg == "--help" || arg == "-h") {
            print_usage(std::cout);
            return std::nullopt;
        } else {
            throw std::runtime_error("Unknown option \"" + arg + "\" (see --help)");
        }
    }
    if (options.program.empty() || options.baseline.empty()) {
        throw std::runtime_error("No program given: pass --program and --baseline");
    }
    return options;
}

// --- One build ----------------------------------------------------------------------------

// One trial as the benchmark made and saw it. Times in µs on CLOCK_MONOTONIC.
struct Trial {
    Micros press = 0;  // each event: the moment just before it was handed to the server
    DamageSeen onset;
    Micros release = 0;
    Micros right = 0;
    // The server's stamps of the three timed events, each when it was heard.
    std::optional<std::uint32_t> press_ms;
    std::optional<std::uint32_t> release_ms;
    std::optional<std::uint32_t> right_ms;

    double hold_ms() const { return static_cast<double>(release - onset.arrival) / 1000.0; }
    double second_ms() const { return static_cast<double>(right - release) / 1000.0; }
};

// How busy the machine was while the trials ran, in seconds of processor time.
struct MachineUse {
    double wall = 0;
    unsigned processors = 0;
    double busy = 0;       // all processes
    double total = 0;      // all processors' time, busy or idle
    double benchmark = 0;  // this process
    double program = 0;    // the program under test (0 when its process was not found)
};

struct BuildRun {
    std::string name;
    fs::path program;
    std::vector<Trial> trials;
    std::vector<RecordedRow> rows;
    RowCheck check;
    std::size_t disc_not_seen = 0;
    double pixel_read_us = 0;
    MachineUse use;
};

// Takes the processor-time counters at the start of the trials and works out the use at their end.
class UseMeter {
  public:
    explicit UseMeter(std::optional<pid_t> program)
        : program_(program),
          began_(now_us()),
          machine_(machine_times()),
          self_(process_cpu_seconds(::getpid())),
          program_cpu_(program ? process_cpu_seconds(*program) : 0) {}
    MachineUse finish() const {
        const MachineTimes machine = machine_times();
        MachineUse use;
        use.wall = static_cast<double>(now_us() - began_) / 1e6;
        use.processors = machine.processors;
        use.busy = machine.busy - machine_.busy;
        use.total = machine.total - machine_.total;
        use.benchmark = process_cpu_seconds(::getpid()) - self_;
        use.program = program_ ? process_cpu_seconds(*program_) - program_cpu_ : 0;
        return use;
    }

  private:
    std::optional<pid_t> program_;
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

BuildRun run_build(const std::string& name, const fs::path& program_file, const Options& options,
                   XObserver& observer, std::mt19937_64& random) {
    BuildRun run;
    run.name = name;
    run.program = program_file;
    std::cout << "Running " << options.trials << " trials on the " << name << " (" << program_file.string()
              << ") ..." << std::endl;

    ProgramDriver program(program_file, "program");
    program.write_settings(settings_for(options));
    program.start(milliseconds(30000));
    run.pixel_read_us = std::chrono::duration<double, std::micro>(program.pixel_read_time(100)).count();

    const ScreenPoint press_point = program.field_point(program.width() / 4, program.height() * 3 / 4);
    const ScreenPoint centre = program.disc_centre();
    // Inside the disc, clear of the fixation point.
    const ScreenPoint probe{centre.x + 40, centre.y + 40};
    const auto lit = [](Rgb colour) { return !colour.is_black(); };
    const auto dark = [](Rgb colour) { return colour.is_black(); };
    program.move_pointer(press_point);
    const UseMeter meter(find_process_of(program.program_path()));

    SeparatedIntervals holds(kHoldLowMs, kHoldHighMs, kHoldSeparationMs, kSeparatedNeighbours);
    SeparatedIntervals seconds(kSecondLowMs, kSecondHighMs, kSecondSeparationMs, kSeparatedNeighbours);
    std::uniform_real_distribution<double> pause_ms(kPauseLowMs, kPauseHighMs);
    const Micros delay_us = Micros{options.delay_ms} * 1000;
    const auto ms_to_us = [](double ms) { return static_cast<Micros>(ms * 1000.0); };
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
    const ScreenPoint data_page_mark = program.field_point(program.width() - 12, 12);
    if (!program.wait_for_pixel(data_page_mark, lit, milliseconds(5000)) || !program.data_page_in_front()) {
        program.show_page(1);
    }
    program.click_copy_button();
    run.rows = parse_copied_table(program.clipboard_text());
    std::vector<MadeTrial> made;
    for (const Trial& t : run.trials) made.push_back(MadeTrial{t.hold_ms(), t.second_ms()});
    run.check = check_rows(made, run.rows, kSeparatedNeighbours);
    program.close(milliseconds(10000));
    return run;
}

// --- Figures ------------------------------------------------------------------------------

struct Figures {
    std::vector<double> visual_error;
    std::vector<double> second_error;
    std::vector<double> lateness;
    std::size_t negative_times = 0;
    std::size_t visual_short = 0;  // shorter than the truth by more than the clock's 1 ms
    std::size_t second_short = 0;
    // From the server's stamps of our own events (ms).
    std::vector<double> stamp_lag;            // stamp's middle - our moment
    std::vector<double> damage_read_after;    // damage report read - start of its stamp's millisecond
    std::vector<double> seen_after_deadline;  // seen onset - (press stamp's middle + delay)
    std::vector<double>
        program_onset_early;               // seen onset - program's onset (release stamp's middle - visual)
    std::vector<double> second_vs_stamps;  // recorded second - (right stamp - release stamp)
};

double us_to_ms(Micros us) { return static_cast<double>(us) / 1000.0; }

Figures figures_of(const BuildRun& run, const Options& options, bool stamps_usable) {
    Figures f;
    const std::size_t paired = std::min(run.trials.size(), run.rows.size());
    for (std::size_t i = 0; i < run.trials.size(); ++i) {
        const Trial& t = run.trials[i];
        f.lateness.push_back(us_to_ms(t.onset.arrival - t.press) - options.delay_ms);
        if (stamps_usable) {
            const auto mid = [](std::uint32_t stamp, Micros near) {
                return server_ms_start_us(stamp, near) + 500;
            };
            if (t.press_ms) f.stamp_lag.push_back(us_to_ms(mid(*t.press_ms, t.press) - t.press));
            if (t.release_ms) f.stamp_lag.push_back(us_to_ms(mid(*t.release_ms, t.release) - t.release));
            if (t.right_ms) f.stamp_lag.push_back(us_to_ms(mid(*t.right_ms, t.right) - t.right));
            f.damage_read_after.push_back(
                us_to_ms(t.onset.arrival - server_ms_start_us(t.onset.server_ms, t.onset.arrival)));
            if (t.press_ms) {
                f.seen_after_deadline.push_back(us_to_ms(t.onset.arrival - mid(*t.press_ms, t.press)) -
                                                options.delay_ms);
            }
            if (t.release_ms && i < paired) {
                const double program_onset = us_to_ms(mid(*t.release_ms, t.release)) - run.rows[i].visual_ms;
                f.program_onset_early.push_back(us_to_ms(t.onset.arrival) - program_onset);
            }
            if (t.release_ms && t.right_ms && i < paired) {
                const Micros made =
                    server_ms_start_us(*t.right_ms, t.right) - server_ms_start_us(*t.release_ms, t.release);
                f.second_vs_stamps.push_back(run.rows[i].second_ms - us_to_ms(made));
            }
        }
        if (i >= paired) continue;
        const RecordedRow& row = run.rows[i];
        const double visual_error = row.visual_ms - t.hold_ms();
        const double second_error = row.second_ms - t.second_ms();
        f.visual_error.push_back(visual_error);
        f.second_error.push_back(second_error);
        if (row.visual_ms < 0 || row.second_ms < 0) ++f.negative_times;
        if (visual_error < -1.0) ++f.visual_short;
        if (second_error < -1.0) ++f.second_short;
    }
    return f;
}

std::string fixed(double value, int decimals = 3) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

std::string cell(const std::string& text, int width) {
    return text.size() >= static_cast<std::size_t>(width) ? " " + text
                                                          : std::string(width - text.size(), ' ') + text;
}

void print_series(std::ostream& out, const std::string& label, const std::vector<double>& values) {
    const Summary s = summarize(values);
    out << "  " << std::left << std::setw(24) << label << std::right;
    if (s.count == 0) {
        out << cell("-", 9) << "\n";
        return;
    }
    for (const double v : {s.median, s.sd, s.p99, (s.p75 - s.p25) / 1.349, s.p01, s.min, s.max}) {
        out << cell(fixed(v), 9);
    }
    out << cell(std::to_string(s.count), 6) << "\n";
}

std::string percent(double part, double whole) {
    return whole > 0 ? fixed(100.0 * part / whole, 1) + " %" : "-";
}

void print_build(std::ostream& out, const BuildRun& run, const Figures& f) {
    out << "\n" << run.name << ": " << run.program.string() << "\n";
    out << "  " << std::left << std::setw(24) << "(ms)" << std::right;
    for (const char* head : {"median", "SD", "p99", "rSD", "p1", "min", "max"}) out << cell(head, 9);
    out << cell("n", 6) << "\n";
    print_series(out, "visual-time error", f.visual_error);
    print_series(out, "second-button error", f.second_error);
    print_series(out, "onset lateness", f.lateness);
    const Summary lateness = summarize(f.lateness);
    out << "  onset lateness p50 " << fixed(lateness.median) << " ms, p99 " << fixed(lateness.p99) << " ms\n";
    out << "  trials made " << run.trials.size() << ", rows copied " << run.rows.size() << ": missing "
        << run.check.missing << ", extra " << run.check.extra << ", out of place (lost or reordered) "
        << run.check.out_of_place << "; disc never seen " << run.disc_not_seen << "\n";
    out << "  negative times " << f.negative_times << "; shorter than the truth by more than 1 ms: visual "
        << f.visual_short << ", second button " << f.second_short << "\n";
    const MachineUse& u = run.use;
    out << "  while the trials ran (" << fixed(u.wall, 1) << " s) the " << u.processors
        << " processors were busy " << percent(u.busy, u.total) << " of the time: the benchmark "
        << percent(u.benchmark, u.total) << ", the program " << percent(u.program, u.total)
        << ", the X server and everything else " << percent(u.busy - u.benchmark - u.program, u.total)
        << "\n";
}

void print_comparison(std::ostream& out, const Figures& event, const Figures& poll) {
    struct Line {
        std::string label;
        std::function<double(const Summary&)> pick;
        const std::vector<double> Figures::*series;
        std::string goal;
        std::function<bool(double)> meets;
    };
    const auto median = [](const Summary& s) { return s.median; };
    const auto sd = [](const Summary& s) { return s.sd; };
    const auto p99 = [](const Summary& s) { return s.p99; };
    const std::vector<Line> lines = {
        {"visual-time error median", median, &Figures::visual_error, "|x| <= 0.3",
         [](double v) { return std::abs(v) <= kGoalMedian; }},
        {"visual-time error SD", sd, &Figures::visual_error, "<= " + fixed(kGoalVisualSd, 2),
         [](double v) { return v <= kGoalVisualSd; }},
        {"visual-time error p99", p99, &Figures::visual_error, "", nullptr},
        {"second-button error median", median, &Figures::second_error, "|x| <= 0.3",
         [](double v) { return std::abs(v) <= kGoalMedian; }},
        {"second-button error SD", sd, &Figures::second_error, "<= " + fixed(kGoalSecondSd, 2),
         [](double v) { return v <= kGoalSecondSd; }},
        {"second-button error p99", p99, &Figures::second_error, "", nullptr},
        {"onset lateness p50", median, &Figures::lateness, "<= 1",
         [](double v) { return v <= kGoalLatenessP50; }},
        {"onset lateness p99", p99, &Figures::lateness, "<= 2",
         [](double v) { return v <= kGoalLatenessP99; }},
    };
    out << "\nSide by side (ms)                 event-time  poll baseline   goal         event-time\n";
    for (const Line& line : lines) {
        const Summary e = summarize(event.*line.series);
        const Summary p = summarize(poll.*line.series);
        const double value = line.pick(e);
        out << "  " << std::left << std::setw(28) << line.label << std::right << cell(fixed(value), 12)
            << cell(fixed(line.pick(p)), 15) << "   " << std::left << std::setw(13) << line.goal
            << std::right;
        if (line.meets) out << (e.count > 0 && line.meets(value) ? "met" : "missed");
        out << "\n";
    }
}

void print_stamp_diagnostics(std::ostream& out, const Figures& event, const Figures& poll,
                             Micros idle_round_trip, Micros busy_round_trip) {
    out << "\nWhere the time goes (ms). The server stamps every event it makes, cut to its millisecond;\n"
           "the benchmark hears the stamps of its own presses and releases and takes each at the middle\n"
           "of its millisecond.\n"
           "                                                              event-time        poll baseline\n"
           "                                                              p50      p99      p50      p99\n";
    const auto line = [&](const std::string& label, const std::vector<double> Figures::*series,
                          bool poll_too) {
        const Summary e = summarize(event.*series);
        const Summary p = summarize(poll.*series);
        out << "  " << std::left << std::setw(58) << label << std::right << cell(fixed(e.median), 8)
            << cell(fixed(e.p99), 9);
        if (poll_too) {
            out << cell(fixed(p.median), 9) << cell(fixed(p.p99), 9);
        } else {
            out << cell("-", 9) << cell("-", 9);
        }
        out << "\n";
    };
    line("a. server's stamp - our moment (all timed events)", &Figures::stamp_lag, true);
    line("b. onset seen - (press stamp + delay)", &Figures::seen_after_deadline, true);
    line("c. onset seen - program's onset (release stamp - visual)", &Figures::program_onset_early, false);
    line("d. recorded second - (right stamp - release stamp)", &Figures::second_vs_stamps, false);
    line("e. damage report read - start of its stamp's ms", &Figures::damage_read_after, true);
    out << "  a: how late the X server takes an event after it was sent; it wakes from idle first (one\n"
           "     round trip to an idle server "
        << fixed(us_to_ms(idle_round_trip)) << " ms, to a busy one " << fixed(us_to_ms(busy_round_trip))
        << " ms). The program cannot see this part.\n"
           "  b: from the program's own deadline to the disc seen on screen.\n"
           "  c: how much earlier than the disc was seen the program put its onset (visual times are longer\n"
           "     by this much).\n"
           "  d: whether the second-button time is the difference of the two stamps (event-time build).\n"
           "  e: the damage report carries the server's current time, which the server updates when it\n"
           "     wakes rather than when it draws: no finer a reference than the moment the report was "
           "read.\n";
}

void write_csv(const fs::path& path, const std::vector<const BuildRun*>& runs, const Options& options) {
    std::ofstream file(path);
    if (!file) throw std::runtime_error("Cannot open " + path.string() + " for writing");
    file << "build,trial,press_us,onset_us,damage_stamp_ms,release_us,right_us,"
            "press_stamp_ms,release_stamp_ms,right_stamp_ms,"
            "true_visual_ms,true_second_ms,recorded_visual_ms,recorded_second_ms,"
            "visual_error_ms,second_error_ms,onset_lateness_ms\n";
    const auto stamp = [](const std::optional<std::uint32_t>& s) {
        return s ? std::to_string(*s) : std::string();
    };
    for (const BuildRun* run : runs) {
        for (std::size_t i = 0; i < run->trials.size(); ++i) {
            const Trial& t = run->trials[i];
            file << run->name << ',' << i + 1 << ',' << t.press << ',' << t.onset.arrival << ','
                 << t.onset.server_ms << ',' << t.release << ',' << t.right << ',' << stamp(t.press_ms) << ','
                 << stamp(t.release_ms) << ',' << stamp(t.right_ms) << ',' << fixed(t.hold_ms()) << ','
                 << fixed(t.second_ms()) << ',';
            if (i < run->rows.size()) {
                const RecordedRow& row = run->rows[i];
                file << fixed(row.visual_ms) << ',' << fixed(row.second_ms) << ','
                     << fixed(row.visual_ms - t.hold_ms()) << ',' << fixed(row.second_ms - t.second_ms());
            } else {
                file << ",,,";
            }
            file << ',' << fixed(us_to_ms(t.onset.arrival - t.press) - options.delay_ms) << '\n';
        }
    }
    if (!file) throw std::runtime_error("Cannot write " + path.string());
}

void print_references(std::ostream& out, const Options& options) {
    out << "All times are on CLOCK_MONOTONIC, the clock this X server stamps its events with.\n"
           "  press, release, right press: our clock just before XTestFakeButtonEvent + XFlush (the server\n"
           "      stamps an event when it takes it, a little later)\n"
           "  onset seen: our clock when the DAMAGE report of the drawing that covered the disc was read\n"
           "      off the connection (a blocking wait, no polling), confirmed by one pixel read\n"
           "  true visual time = release - onset seen; true second-button time = right press - release\n"
           "  visual-time error = recorded - true visual time; second-button error = recorded - true\n"
           "  onset lateness = onset seen - press - drawn delay ("
        << options.delay_ms
        << " ms: equal delay bounds)\n"
           "  holds "
        << kHoldLowMs << "-" << kHoldHighMs << " ms from the onset seen, second intervals " << kSecondLowMs
        << "-" << kSecondHighMs << " ms, chosen at random\n";
}

int run(const Options& options) {
    const Micros began = now_us();
    const std::uint64_t seed = options.seed_given ? options.seed : std::random_device{}();
    std::mt19937_64 random(seed);

    // The busy processes start first, before any X connection exists to be shared with them.
    std::unique_ptr<CpuLoad> load;
    if (options.load) load = std::make_unique<CpuLoad>();

    XObserver observer;
    Micros round_trip = 0;
    const bool stamps_usable = observer.server_clock_agrees(2, &round_trip);
    // Round trips to a server that has slept for a while, and to one that has just worked.
    std::vector<double> idle_trips;
    std::vector<double> busy_trips;
    for (int i = 0; i < 10; ++i) {
        sleep_until_us(now_us() + 100'000);
        idle_trips.push_back(static_cast<double>(observer.round_trip()));
        busy_trips.push_back(static_cast<double>(observer.round_trip()));
    }
    const auto idle_round_trip = static_cast<Micros>(percentile(idle_trips, 0.5));
    const auto busy_round_trip = static_cast<Micros>(percentile(busy_trips, 0.5));

    std::cout << "Velantis timing benchmark: " << options.trials << " trials per build, "
              << (load ? "under load (" + std::to_string(load->size()) +
                             " busy-loop processes, one per processor)"
                       : std::string("no load"))
              << ", seed " << seed << "\n";
    std::cout << "X server clock " << (stamps_usable ? "agrees" : "does NOT agree")
              << " with CLOCK_MONOTONIC (round trip " << fixed(us_to_ms(round_trip)) << " ms)\n";
    print_references(std::cout, options);
    std::cout << std::endl;

    const BuildRun event = run_build("event-time build", options.program, options, observer, random);
    const BuildRun poll = run_build("poll baseline", options.baseline, options, observer, random);
    load.reset();

    const Figures event_figures = figures_of(event, options, stamps_usable);
    const Figures poll_figures = figures_of(poll, options, stamps_usable);
    std::cout
        << "\nOnset seen through DAMAGE reports, waited for without polling. (A tight pixel poll, one read\n"
           "taking "
        << fixed(event.pixel_read_us / 1000.0)
        << " ms, would keep a processor and the X server busy just when the program needs them.)\n"
           "rSD: (p75 - p25) / 1.349, the SD of a normal spread with the same middle half; single late\n"
           "events, such as other work on the machine causes, do not move it.\n";
    print_build(std::cout, event, event_figures);
    print_build(std::cout, poll, poll_figures);
    print_comparison(std::cout, event_figures, poll_figures);
    if (stamps_usable) {
        print_stamp_diagnostics(std::cout, event_figures, poll_figures, idle_round_trip, busy_round_trip);
    }
    if (!options.csv.empty()) {
        write_csv(options.csv, {&event, &poll}, options);
        std::cout << "\nEvery trial's figures: " << options.csv.string() << "\n";
    }
    std::cout << "\nTotal run time " << fixed(us_to_ms(now_us() - began) / 1000.0, 1) << " s\n";
    return 0;
}

}  // namespace
}  // namespace velantis::bench

int main(int argc, char** argv) {
    try {
        const std::optional<velantis::bench::Options> options = velantis::bench::parse_options(argc, argv);
        if (!options) return 0;
        return velantis::bench::run(*options);
    } catch (const std::exception& error) {
        std::cerr << "timing_bench: " << error.what() << "\n";
        return 1;
    }
}
