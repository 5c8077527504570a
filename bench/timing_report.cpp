#include "bench/timing_report.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iomanip>
#include <ostream>
#include <stdexcept>
#include <string>

#include "bench/bench_stats.h"
#include "bench/report_format.h"

namespace velantis::bench {

namespace {

using testing::server_ms_start_us;
using testing::us_to_ms;

// Goals of the event-time program on this kind of machine, in ms.
constexpr double kGoalMedian = 0.3;
constexpr double kGoalVisualSd = 0.29 * 1.2;  // one whole-millisecond stamp in the time
constexpr double kGoalSecondSd = 0.41 * 1.2;  // two stamps in the time
constexpr double kGoalLatenessP50 = 1.0;
constexpr double kGoalLatenessP99 = 2.0;

void print_series(std::ostream& out, const std::string& label, const std::vector<double>& values) {
    const Summary s = summarize(values);
    out << "  " << std::left << std::setw(24) << label << std::right;
    if (s.count == 0) {
        out << cell("-", 9) << "\n";
        return;
    }
    for (const double v : {s.median, s.sd, s.p99, (s.p75 - s.p25) / 1.349, s.p01, s.min, s.max}) {
        out << cell(fixed(v, 3), 9);
    }
    out << cell(std::to_string(s.count), 6) << "\n";
}

std::string percent(double part, double whole) {
    return whole > 0 ? fixed(100.0 * part / whole, 1) + " %" : "-";
}

}  // namespace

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
        const testing::ClipboardRow& row = run.rows[i];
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

void print_build(std::ostream& out, const BuildRun& run, const Figures& f) {
    out << "\n" << run.name << ": " << run.program.string() << "\n";
    out << "  " << std::left << std::setw(24) << "(ms)" << std::right;
    for (const char* head : {"median", "SD", "p99", "rSD", "p1", "min", "max"}) out << cell(head, 9);
    out << cell("n", 6) << "\n";
    print_series(out, "visual-time error", f.visual_error);
    print_series(out, "second-button error", f.second_error);
    print_series(out, "onset lateness", f.lateness);
    const Summary lateness = summarize(f.lateness);
    out << "  onset lateness p50 " << fixed(lateness.median, 3) << " ms, p99 " << fixed(lateness.p99, 3)
        << " ms\n";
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
        out << "  " << std::left << std::setw(28) << line.label << std::right << cell(fixed(value, 3), 12)
            << cell(fixed(line.pick(p), 3), 15) << "   " << std::left << std::setw(13) << line.goal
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
        out << "  " << std::left << std::setw(58) << label << std::right << cell(fixed(e.median, 3), 8)
            << cell(fixed(e.p99, 3), 9);
        if (poll_too) {
            out << cell(fixed(p.median, 3), 9) << cell(fixed(p.p99, 3), 9);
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
        << fixed(us_to_ms(idle_round_trip), 3) << " ms, to a busy one " << fixed(us_to_ms(busy_round_trip), 3)
        << " ms). The program cannot see this part.\n"
           "  b: from the program's own deadline to the disc seen on screen.\n"
           "  c: how much earlier than the disc was seen the program put its onset (visual times are longer\n"
           "     by this much).\n"
           "  d: whether the second-button time is the difference of the two stamps (event-time build).\n"
           "  e: the damage report carries the server's current time, which the server updates when it\n"
           "     wakes rather than when it draws: no finer a reference than the moment the report was "
           "read.\n";
}

void write_csv(const std::filesystem::path& path, const std::vector<const BuildRun*>& runs,
               const Options& options) {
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
                 << stamp(t.release_ms) << ',' << stamp(t.right_ms) << ',' << fixed(t.hold_ms(), 3) << ','
                 << fixed(t.second_ms(), 3) << ',';
            if (i < run->rows.size()) {
                const testing::ClipboardRow& row = run->rows[i];
                file << fixed(row.visual_ms, 3) << ',' << fixed(row.second_ms, 3) << ','
                     << fixed(row.visual_ms - t.hold_ms(), 3) << ','
                     << fixed(row.second_ms - t.second_ms(), 3);
            } else {
                file << ",,,";
            }
            file << ',' << fixed(us_to_ms(t.onset.arrival - t.press) - options.delay_ms, 3) << '\n';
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

}  // namespace velantis::bench
