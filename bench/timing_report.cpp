/*
 * Turns the trials and copied rows of finished runs into error figures, text tables and CSV lines.
 * figures_of does the arithmetic for one run, and its Figures feed both print_run and key_column;
 * print_condition then lays the key columns side by side through print_key_table. write_csv goes
 * back to the raw trials and works out its errors itself, so a changed definition has to be
 * changed in both places. A trial and its row are matched by index alone. Moments are in
 * microseconds and become milliseconds through us_to_ms, while recorded times are in milliseconds
 * already.
 */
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
#include "bench/timing_goals.h"

namespace velantis::bench {

namespace {

using testing::server_ms_start_us;
using testing::us_to_ms;

std::string percent(double part, double whole) {
    return whole > 0 ? fixed(100.0 * part / whole, 1) + " %" : "-";
}

// One line under print_run's heading, so the widths of 30, 9 and 6 must agree with it. std::left
// stays in force until changed, unlike setw, hence the std::right after the label. An empty series
// prints a single dash and no count.
void print_series(std::ostream& out, const std::string& label, const std::vector<double>& values) {
    const Summary s = summarize(values);
    out << "  " << std::left << std::setw(30) << label << std::right;
    if (s.count == 0) {
        out << cell("-", 9) << "\n";
        return;
    }
    // The order is that of print_run's headings. The quartiles of a normal spread lie 1.349 SD
    // apart, so quartiles of -0.2 and 0.2 ms give an rSD of 0.4 / 1.349 = 0.297.
    for (const double v : {s.median, s.sd, s.p99, (s.p75 - s.p25) / 1.349, s.p01, s.min, s.max}) {
        out << cell(fixed(v, 3), 9);
    }
    out << cell(std::to_string(s.count), 6) << "\n";
}

double pick_median(const Summary& s) { return s.median; }
double pick_sd(const Summary& s) { return s.sd; }
double pick_p99(const Summary& s) { return s.p99; }

// An empty series gives no value rather than 0, which would be printed as a measurement and would
// meet an AtMost goal. The table shows "-" for it.
std::optional<double> series(const std::vector<double>& values, double (*pick)(const Summary&)) {
    return values.empty() ? std::nullopt : std::optional<double>(pick(summarize(values)));
}

std::string p50_p99(const std::vector<double>& values) {
    if (values.empty()) return "-";
    const Summary s = summarize(values);
    return fixed(s.median, 3) + " / " + fixed(s.p99, 3);
}

// The refresh the disc came on: the display's report of the program's presentation, or else the
// first refresh at or after the onset seen.
std::optional<RefreshReport> shown_refresh(const Trial& t) {
    // The display's report decides whenever there is one. A skipped presentation yields none even
    // if seen_refresh is set, so such a trial is not placed on the refreshes at all.
    if (t.presented) {
        if (t.presented->skipped) return std::nullopt;
        return t.presented->refresh;
    }
    if (!t.seen_refresh) return std::nullopt;
    // The count is that of the refresh, but the time is the moment the onset was seen, as no
    // report gives one here.
    return RefreshReport{t.seen_refresh->msc, t.onset.arrival};
}

}  // namespace

// One pass over the trials, in three parts: what the trial alone tells, what needs the server's
// stamps, and what needs a copied row. The series therefore differ in length, and an index in one
// does not lead to the same trial in another.
Figures figures_of(const BuildRun& run, const Options& options, bool stamps_usable) {
    Figures f;
    // There may be fewer rows than trials, or more. With 200 trials and 198 rows, the last two
    // trials still give delay and refresh figures but no errors; surplus rows are left unread.
    const std::size_t paired = std::min(run.trials.size(), run.rows.size());
    for (std::size_t i = 0; i < run.trials.size(); ++i) {
        const Trial& t = run.trials[i];
        // With a press at 1,000,000, the onset seen at 1,312,000 and a delay of 300 ms, the error
        // is 312 - 300 = 12 ms.
        const double delay_error = us_to_ms(t.onset.arrival - t.press) - options.delay_ms;
        f.delay_error.push_back(delay_error);
        // The factor 1000 brings milliseconds to the interval's microseconds: 12 ms at an interval
        // of 16,667 us is 0.72 frames. An interval of 0 would divide by zero, so the trial is left
        // out of this series.
        if (t.interval_us > 0) f.delay_error_frames.push_back(delay_error * 1000.0 / t.interval_us);
        if (t.presented) {
            // A dropped presentation counts as reported too, so dropped is a part of reported and
            // not an addition to it.
            ++f.reported;
            if (t.presented->skipped) {
                ++f.dropped;
            } else {
                f.seen_after_report.push_back(us_to_ms(t.onset.arrival - t.presented->refresh.ust));
            }
        }
        if (t.presentations > 1) ++f.presented_twice;
        const std::optional<RefreshReport> shown = shown_refresh(t);
        // Each trial counted in placed goes into exactly one of missed, early and on_target, so
        // the three add up to placed.
        if (t.target && shown) {
            ++f.placed;
            // Lateness is asked first, with the interval at hand. Of the rest, a refresh count
            // below the target's is early, such as 499 for a target of 500, and what remains is on
            // target.
            if (refresh_missed(*t.target, *shown, t.interval_us)) {
                ++f.missed;
            } else if (shown->msc < t.target->msc) {
                ++f.early;
            } else {
                ++f.on_target;
            }
        }
        if (stamps_usable) {
            // A stamp names a whole millisecond, so its middle is at most half a millisecond from
            // the true moment. The stamp is 32 bits of milliseconds and cannot hold a full clock
            // reading, which is why our own moment for the same event goes along as near.
            const auto mid = [](std::uint32_t stamp, Micros near) {
                return server_ms_start_us(stamp, near) + 500;
            };
            // The three buttons share one series. A lag can be negative: an event sent 0.9 ms into
            // a millisecond and stamped within it gives 0.5 - 0.9 = -0.4 ms.
            if (t.press_ms) f.stamp_lag.push_back(us_to_ms(mid(*t.press_ms, t.press) - t.press));
            if (t.release_ms) f.stamp_lag.push_back(us_to_ms(mid(*t.release_ms, t.release) - t.release));
            if (t.right_ms) f.stamp_lag.push_back(us_to_ms(mid(*t.right_ms, t.right) - t.right));
            // Measured from the start of the millisecond, not its middle, so the part of the
            // millisecond cut off by the stamp is contained in the figure.
            f.damage_read_after.push_back(
                us_to_ms(t.onset.arrival - server_ms_start_us(t.onset.server_ms, t.onset.arrival)));
            if (t.release_ms && i < paired) {
                // The recorded visual time runs from onset to release, so taking it from the
                // release gives the onset back. A release middle at 2000.5 ms and a recorded 400.2
                // ms put it at 1600.3; a disc seen at 1601.0 makes it 0.7 ms early.
                const double program_onset = us_to_ms(mid(*t.release_ms, t.release)) - run.rows[i].visual_ms;
                f.program_onset_early.push_back(us_to_ms(t.onset.arrival) - program_onset);
                if (t.presented && !t.presented->skipped) {
                    f.onset_vs_report.push_back(program_onset - us_to_ms(t.presented->refresh.ust));
                }
            }
            // The program's onset is the display's report of its presentation.
            if (t.release_ms && t.presented && !t.presented->skipped && i < paired) {
                // What the recorded time would be if the release were put at its stamp's middle. A
                // middle of 2,000,500 and a report at 1,600,000 give 400.5 ms; against a true
                // 400.1 the error is 0.4. The row is not read, but trials without one are left out
                // all the same.
                const double whole_ms_visual =
                    us_to_ms(mid(*t.release_ms, t.release) - t.presented->refresh.ust);
                f.visual_error_whole_ms.push_back(whole_ms_visual - t.hold_ms());
            }
            if (t.release_ms && t.right_ms && i < paired) {
                // Both ends are starts of milliseconds, as half a millisecond added to each would
                // cancel. Stamps 150 ms apart with 150.3 recorded and 149.9 true give 0.3 for
                // second_vs_stamps and 0.1 for the whole-millisecond error.
                const Micros made =
                    server_ms_start_us(*t.right_ms, t.right) - server_ms_start_us(*t.release_ms, t.release);
                f.second_vs_stamps.push_back(run.rows[i].second_ms - us_to_ms(made));
                f.second_error_whole_ms.push_back(us_to_ms(made) - t.second_ms());
            }
        }
        // Has to stay below the parts above, which count trials without a row as well; from here
        // on rows[i] is read unconditionally.
        if (i >= paired) continue;
        const testing::ClipboardRow& row = run.rows[i];
        // Positive means that the program recorded too long a time, negative too short.
        const double visual_error = row.visual_ms - t.hold_ms();
        const double second_error = row.second_ms - t.second_ms();
        f.visual_error.push_back(visual_error);
        f.visual_abs_error.push_back(std::abs(visual_error));
        f.second_error.push_back(second_error);
        // Counts trials, not times: a row with both times negative adds one.
        if (row.visual_ms < 0 || row.second_ms < 0) ++f.negative_times;
        // Only times that are too short count here, and the comparison is strict: a second-button
        // error of exactly -1.0 ms is not counted, -1.2 is.
        if (visual_error < -kVisualShortMs) ++f.visual_short;
        if (second_error < -1.0) ++f.second_short;
    }
    return f;
}

// The figures must have been made from this same run, since the lines mix counts taken from both.
void print_run(std::ostream& out, const BuildRun& run, const Figures& f) {
    out << "\n" << run.setup.name << ": " << run.setup.program.string();
    for (const auto& [name, value] : run.setup.environment) out << " (" << name << "=" << value << ")";
    out << "\n  " << std::left << std::setw(30) << "(ms)" << std::right;
    // These headings name the values of print_series by position; reordering one list without the
    // other would mislabel the columns.
    for (const char* head : {"median", "SD", "p99", "rSD", "p1", "min", "max"}) out << cell(head, 9);
    out << cell("n", 6) << "\n";
    print_series(out, "visual-time error", f.visual_error);
    print_series(out, "second-button error", f.second_error);
    print_series(out, "visual error, whole-ms rule", f.visual_error_whole_ms);
    print_series(out, "second error, whole-ms rule", f.second_error_whole_ms);
    print_series(out, "actual - drawn delay", f.delay_error);
    print_series(out, "onset seen - display's report", f.seen_after_report);
    out << "  trials made " << run.trials.size() << ", rows copied " << run.rows.size() << ": missing "
        << run.check.missing << ", extra " << run.check.extra << ", out of place (lost or reordered) "
        << run.check.out_of_place << "; disc never seen " << run.disc_not_seen << "\n";
    out << "  negative times " << f.negative_times << "; visual times shorter than the truth by more than "
        << fixed(kVisualShortMs, 1) << " ms " << f.visual_short
        << ", second-button times shorter by more than 1 ms " << f.second_short << "\n";
    out << "  refreshes (interval " << fixed(run.interval_us / 1000.0, 3) << " ms): the display reported the "
        << "program's presentation in " << f.reported << " trials (" << f.dropped << " dropped, "
        << f.presented_twice << " trials with more than one); of " << f.placed
        << " trials placed on the refreshes, on the targeted refresh " << f.on_target << ", later "
        << f.missed << ", earlier " << f.early << "\n";
    // Printed only if some press was checked, so that an unchecked run does not read as "0 of 0".
    if (run.composition_checked > 0) {
        out << "  the window was drawn off screen for the compositing manager (redirected) at "
            << run.redirected << " of " << run.composition_checked << " presses\n";
    }
    // The letters are those print_legend explains. Their series are filled only from usable
    // stamps, so without these each shows "-".
    out << "  where the time goes, p50 / p99 (ms): a " << p50_p99(f.stamp_lag) << ", c "
        << p50_p99(f.program_onset_early) << ", d " << p50_p99(f.second_vs_stamps) << ", e "
        << p50_p99(f.damage_read_after) << ", f " << p50_p99(f.onset_vs_report) << "\n";
    const MachineUse& u = run.use;
    // All the shares are of the same total. With 40 busy out of 200, 5 of them the benchmark's and
    // 10 the program's, the line gives 20.0, 2.5 and 5.0 %, and leaves 12.5 % for everything else.
    out << "  while the trials ran (" << fixed(u.wall, 1) << " s) the " << u.processors
        << " processors were busy " << percent(u.busy, u.total) << " of the time: the benchmark "
        << percent(u.benchmark, u.total) << ", the program " << percent(u.program, u.total)
        << ", the X server and everything else " << percent(u.busy - u.benchmark - u.program, u.total)
        << "\n";
}

// The rows of the key table, in print order. key_column stores its values by position in this list
// and print_key_table reads them back the same way, so the order ties the two together. A null
// goal marks a row that is shown but not judged.
const std::vector<KeyFigure>& key_figures() {
    using F = Figures;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; the goals pointed to are constants that last as long.
    static const std::vector<KeyFigure> figures = {
        {"visual-time error median (ms)", 3, &kVisualMedianGoal,
         [](const BuildRun&, const F& f) { return series(f.visual_error, pick_median); }},
        {"visual-time error SD (ms)", 3, &kVisualSdGoal,
         [](const BuildRun&, const F& f) { return series(f.visual_error, pick_sd); }},
        {"visual-time |error| p99 (ms)", 3, &kVisualP99Goal,
         [](const BuildRun&, const F& f) { return series(f.visual_abs_error, pick_p99); }},
        {"visual times short by > 0.2 ms", 0, &kVisualShortGoal,
         [](const BuildRun&, const F& f) { return std::optional<double>(f.visual_short); }},
        {"visual-time error SD, whole-ms rule", 3, nullptr,
         [](const BuildRun&, const F& f) { return series(f.visual_error_whole_ms, pick_sd); }},
        {"second-button error median (ms)", 3, &kSecondMedianGoal,
         [](const BuildRun&, const F& f) { return series(f.second_error, pick_median); }},
        {"second-button error SD (ms)", 3, &kSecondSdGoal,
         [](const BuildRun&, const F& f) { return series(f.second_error, pick_sd); }},
        {"second-button error SD, whole-ms rule", 3, nullptr,
         [](const BuildRun&, const F& f) { return series(f.second_error_whole_ms, pick_sd); }},
        {"actual - drawn delay p50 (ms)", 3, nullptr,
         [](const BuildRun&, const F& f) { return series(f.delay_error, pick_median); }},
        {"actual - drawn delay p99 (ms)", 3, nullptr,
         [](const BuildRun&, const F& f) { return series(f.delay_error, pick_p99); }},
        {"actual - drawn delay p50 (frames)", 2, nullptr,
         [](const BuildRun&, const F& f) { return series(f.delay_error_frames, pick_median); }},
        {"actual - drawn delay p99 (frames)", 2, nullptr,
         [](const BuildRun&, const F& f) { return series(f.delay_error_frames, pick_p99); }},
        {"disc on the targeted refresh (%)", 1, &kOnTargetGoal,
         [](const BuildRun&, const F& f) {
             // The share is of the placed trials, not of all made: 198 on target out of 200 placed
             // is 99.0 and just meets its goal. With none placed there is no value, which also
             // avoids 0 / 0.
             return f.placed == 0 ? std::nullopt : std::optional<double>(100.0 * f.on_target / f.placed);
         }},
        {"refreshes missed", 0, nullptr,
         [](const BuildRun&, const F& f) { return std::optional<double>(f.missed); }},
        {"onset seen - display report p50 (ms)", 3, nullptr,
         [](const BuildRun&, const F& f) { return series(f.seen_after_report, pick_median); }},
        {"trials lost: disc not seen", 0, nullptr,
         [](const BuildRun& r, const F&) { return std::optional<double>(r.disc_not_seen); }},
        {"trials lost: rows missing", 0, nullptr,
         [](const BuildRun& r, const F&) { return std::optional<double>(r.check.missing); }},
        {"rows out of place", 0, nullptr,
         [](const BuildRun& r, const F&) { return std::optional<double>(r.check.out_of_place); }},
    };
    return figures;
}

// The goals flag only marks the column as one to be judged; the values are worked out either way.
KeyColumn key_column(const std::string& name, const BuildRun& run, const Figures& f, bool goals) {
    KeyColumn column{name, {}, goals};
    for (const KeyFigure& figure : key_figures()) column.values.push_back(figure.of(run, f));
    return column;
}

// Goals are printed once per row at the right, followed by a verdict for each column that asks for
// one. If no column does, that whole part is left out, heading included.
void print_key_table(std::ostream& out, const std::vector<KeyColumn>& columns) {
    constexpr int kLabelWidth = 38;
    // The first judged column tells whether goals are wanted and where the list of names starts.
    // It is recognised by its address below, so the loop there must go by reference; a copy would
    // never match.
    const auto goal_column =
        std::find_if(columns.begin(), columns.end(), [](const KeyColumn& c) { return c.goals; });
    // Every column gets the width of the longest name plus two spaces, and at least 10: a name of
    // 14 characters makes them all 16 wide.
    std::size_t width = 10;
    for (const KeyColumn& column : columns) width = std::max(width, column.name.size() + 2);
    out << "  " << std::left << std::setw(kLabelWidth) << "" << std::right;
    for (const KeyColumn& column : columns) out << cell(column.name, static_cast<int>(width));
    if (goal_column != columns.end()) {
        out << "   goal, for";
        for (const KeyColumn& column : columns) {
            if (column.goals) out << (&column == &*goal_column ? " " : ", ") << column.name;
        }
    }
    out << "\n";
    const std::vector<KeyFigure>& figures = key_figures();
    for (std::size_t row = 0; row < figures.size(); ++row) {
        const KeyFigure& figure = figures[row];
        out << "  " << std::left << std::setw(kLabelWidth) << figure.label << std::right;
        for (const KeyColumn& column : columns) {
            // A column may hold fewer values than there are rows; the missing ones at its end show
            // as "-".
            const std::optional<double> value =
                row < column.values.size() ? column.values[row] : std::nullopt;
            out << cell(value ? fixed(*value, figure.decimals) : std::string("-"), static_cast<int>(width));
        }
        if (figure.goal != nullptr && goal_column != columns.end()) {
            out << "   " << std::left << std::setw(11) << figure.goal->text << std::right;
            bool first = true;
            for (const KeyColumn& column : columns) {
                if (!column.goals) continue;
                const std::optional<double> value =
                    row < column.values.size() ? column.values[row] : std::nullopt;
                // The verdict uses the full value, not the rounded one shown: a median of 0.3004
                // prints as 0.300 yet misses a limit of 0.3. Verdicts follow the order of the
                // names in the heading, and a column without a value keeps its place with "-".
                out << (first ? "" : ", ") << (value ? (figure.goal->met(*value) ? "met" : "missed") : "-");
                first = false;
            }
        }
        out << "\n";
    }
}

void print_condition(std::ostream& out, const ConditionTable& table) {
    out << "\n" << table.title << "\n";
    for (const std::string& line : table.about) out << "  " << line << "\n";
    print_key_table(out, table.columns);
    for (const std::string& line : table.notes) out << "  " << line << "\n";
}

void print_legend(std::ostream& out, Micros idle_round_trip, Micros busy_round_trip) {
    out << "\nrSD: (p75 - p25) / 1.349, the SD of a normal spread with the same middle half; single late\n"
           "events, such as other work on the machine causes, do not move it.\n"
           "Where the time goes: the server stamps every event it makes, cut to its millisecond. The\n"
           "program takes each button's time inside its stamp's millisecond, narrowed by the moment the\n"
           "event reached a reader of its own (raw button events on an X connection of its own, read on a\n"
           "thread): the least delay from a millisecond's start to an arrival seen so far before that\n"
           "arrival, and never after it. The benchmark hears the stamps of its own presses and releases\n"
           "and splits the errors below at the middle of each stamp's millisecond, the whole-millisecond\n"
           "rule: a, c and d are figures of that rule, the errors' sum is the program's.\n"
           "  a: server's stamp - our moment (all timed events): how late the X server takes an event after\n"
           "     it was sent; it wakes from idle first (one round trip to an idle server "
        << fixed(us_to_ms(idle_round_trip), 3) << " ms, to a busy one " << fixed(us_to_ms(busy_round_trip), 3)
        << " ms).\n"
           "     The program cannot see this part.\n"
           "  c: onset seen - (release stamp's middle - recorded visual time): how much earlier than the\n"
           "     disc was seen the program put its onset, as the whole-millisecond rule places the release\n"
           "     (it holds, too, how far from that middle the program placed the release).\n"
           "  d: recorded second - (right stamp - release stamp): how far the program's placing of the two\n"
           "     events inside their milliseconds moved the second-button time from the difference of the\n"
           "     two stamps (under 1 ms either way; 0 for the whole-millisecond rule).\n"
           "  e: damage report read - start of its stamp's ms: the report carries the server's current\n"
           "     time, which the server updates when it wakes rather than when it draws.\n"
           "  f: program's onset - the display's report (UST) of its presentation: 0 when the program takes\n"
           "     the report as its onset.\n"
           "  A trial's visual-time error is exactly its release's a + c, and c = (onset seen - display's\n"
           "  report) - f: the way of the release into the server, which the program cannot see, and the\n"
           "  way of the damage report here after the refresh, which the benchmark's truth carries. With d\n"
           "  at 0 the second-button error is the right press's a - the release's a. The whole-millisecond\n"
           "  stamps alone spread a by 0.29 ms SD (one cut: 1 / sqrt(12) ms), a difference of two by 0.41;\n"
           "  the rows \"whole-ms rule\" time the same trials so, beside the program's own times.\n"
           "onset seen - display's report: from the moment the display reported for the program's\n"
           "presentation (UST) to the damage report of the disc read here: how long after the refresh the\n"
           "screen really changed, plus the report's way here.\n";
}

// Adds one line per trial to the file, so that several conditions and runs can share it. Throws
// std::runtime_error if the file has another heading or cannot be opened.
void write_csv(const std::filesystem::path& path, const std::string& condition,
               const std::vector<const BuildRun*>& runs, const Options& options) {
    // The 26 names stand in the order the loop writes its fields. A new column needs its name here
    // and its field there, also in the branches that write empty ones; files with the former
    // heading are then refused.
    const std::string header =
        "condition,run,trial,press_us,onset_seen_us,damage_stamp_ms,release_us,right_us,"
        "press_stamp_ms,release_stamp_ms,right_stamp_ms,"
        "true_visual_ms,true_second_ms,recorded_visual_ms,recorded_second_ms,"
        "visual_error_ms,second_error_ms,actual_minus_drawn_delay_ms,"
        "refresh_interval_us,target_msc,target_expected_us,presented_msc,presented_ust_us,presented_dropped,"
        "presentations,seen_refresh_msc";
    // Stays true for a file that does not exist or is empty, which then gets the heading.
    // Otherwise the first line must equal it exactly, as lines of another layout would put values
    // under the wrong names.
    bool fresh = true;
    if (std::ifstream existing(path); existing) {
        std::string first;
        if (std::getline(existing, first)) {
            if (first != header) {
                throw std::runtime_error(path.string() + " holds other columns: not added to");
            }
            fresh = false;
        }
    }
    std::ofstream file(path, std::ios::app);
    if (!file) throw std::runtime_error("Cannot open " + path.string() + " for writing");
    if (fresh) file << header << "\n";
    // A stamp that was not heard leaves its field empty, which keeps it apart from a real stamp of
    // 0.
    const auto stamp = [](const std::optional<std::uint32_t>& s) {
        return s ? std::to_string(*s) : std::string();
    };
    const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    for (const BuildRun* run : runs) {
        for (std::size_t i = 0; i < run->trials.size(); ++i) {
            const Trial& t = run->trials[i];
            file << quoted(condition) << ',' << quoted(run->setup.name) << ',' << i + 1 << ',' << t.press
                 << ',' << t.onset.arrival << ',' << t.onset.server_ms << ',' << t.release << ',' << t.right
                 << ',' << stamp(t.press_ms) << ',' << stamp(t.release_ms) << ',' << stamp(t.right_ms) << ','
                 << fixed(t.hold_ms(), 3) << ',' << fixed(t.second_ms(), 3) << ',';
            if (i < run->rows.size()) {
                const testing::ClipboardRow& row = run->rows[i];
                file << fixed(row.visual_ms, 3) << ',' << fixed(row.second_ms, 3) << ','
                     << fixed(row.visual_ms - t.hold_ms(), 3) << ','
                     << fixed(row.second_ms - t.second_ms(), 3);
            } else {
                // Three commas make four empty fields: the comma before the first is already
                // written, and the one after the last comes with the next field. A trial without a
                // row so keeps its later columns in place.
                file << ",,,";
            }
            file << ',' << fixed(us_to_ms(t.onset.arrival - t.press) - options.delay_ms, 3) << ','
                 << fixed(t.interval_us, 1) << ',';
            if (t.target)
                file << t.target->msc << ',' << t.target->expected_at;
            else
                file << ',';
            file << ',';
            if (t.presented) {
                file << t.presented->refresh.msc << ',' << t.presented->refresh.ust << ','
                     << (t.presented->skipped ? 1 : 0);
            } else {
                // Two commas for three empty fields, by the same count. A dropped presentation
                // does not come here: it writes its count and time, with 1 as the mark.
                file << ",,";
            }
            file << ',' << t.presentations << ',';
            // The last field may stay empty, and the line then ends in a comma.
            if (t.seen_refresh) file << t.seen_refresh->msc;
            file << '\n';
        }
    }
    if (!file) throw std::runtime_error("Cannot write " + path.string());
}

// States in words the definitions that figures_of computes by, so the two must be kept in step.
// The delay and the ranges of the intervals are filled in from the options and constants; the rest
// is fixed text.
void print_references(std::ostream& out, const Options& options) {
    out << "All times are on CLOCK_MONOTONIC, the clock this X server stamps its events with.\n"
           "  press, release, right press: our clock just before XTestFakeButtonEvent + XFlush (the server\n"
           "      stamps an event when it takes it, a little later)\n"
           "  onset seen: our clock when the DAMAGE report of the drawing that covered the disc was read\n"
           "      off the connection (a blocking wait, no polling), confirmed by one pixel read\n"
           "  true visual time = release - onset seen; true second-button time = right press - release\n"
           "  visual-time error = recorded - true visual time; second-button error = recorded - true\n"
           "  actual - drawn delay = (onset seen - press) - "
        << options.delay_ms
        << " ms (equal delay bounds: the program draws exactly this)\n"
           "  refreshes: the benchmark hears the display's X Present reports for the program's window (its\n"
           "      own requests for the next refresh, the program's requests and presentations) and fits the\n"
           "      refresh grid from them as the program does. Targeted refresh: the first at or after the\n"
           "      press stamp's middle + the drawn delay, the deadline as the program knows it within half "
           "a\n"
           "      millisecond (it places the press inside that millisecond by its arrival). The disc came\n"
           "      on the refresh the display reported for the program's presentation (matched to the trial\n"
           "      by its moment, between press and release); for a build that presents nothing, on the "
           "first\n"
           "      refresh at or after the onset seen, the one a screen would have shown it on.\n"
           "  holds "
        << kHoldLowMs << "-" << kHoldHighMs << " ms from the onset seen, second intervals " << kSecondLowMs
        << "-" << kSecondHighMs << " ms, chosen at random\n";
}

}  // namespace velantis::bench
