/*
 * Reads the program's memory from /proc, averages trial times over ranges of trials, and prints
 * both as fixed-width tables. Figures that are not a number are dropped by pick before a mean,
 * percentile or maximum is taken, so a trial without a caption time still counts in the other
 * columns. The column widths in print_sample_head and print_sample must stay equal, or the
 * headings no longer stand over their figures.
 */
#include "bench/soak_figures.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "bench/bench_stats.h"
#include "bench/report_format.h"

namespace velantis::bench {

namespace {

constexpr std::size_t kEdge = 500;  // trials in the early and the late time figures

double mean_of(const std::vector<double>& values) {
    // No values give 0 instead of a division by zero, so a printed mean of 0 can also stand for no
    // data.
    if (values.empty()) return 0;
    double sum = 0;
    for (const double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

// Takes the field as a member pointer, so one loop serves all three figures. The range excludes
// `to` and is cut at the end of the list.
std::vector<double> pick(const std::vector<TrialTimes>& times, double TrialTimes::*field, std::size_t from,
                         std::size_t to) {
    std::vector<double> values;
    for (std::size_t i = from; i < to && i < times.size(); ++i) {
        if (!std::isnan(times[i].*field)) values.push_back(times[i].*field);
    }
    return values;
}

}  // namespace

Memory read_memory(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::ifstream file(path);
    if (!file) throw std::runtime_error("Cannot read " + path + ": the program has ended");
    Memory memory;
    bool rss = false;
    bool hwm = false;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string key;
        long kb = 0;
        // Lines whose second word is not a number are passed over; "VmRSS: 5120 kB" gives the key
        // "VmRSS:" and 5120.
        if (!(fields >> key >> kb)) continue;
        if (key == "VmRSS:") {
            memory.rss_kb = kb;
            rss = true;
        } else if (key == "VmHWM:") {
            memory.hwm_kb = kb;
            hwm = true;
        }
    }
    // A process that has ended but is not yet reaped still has a status file, without these lines,
    // so opening the file is not proof enough.
    if (!rss || !hwm) throw std::runtime_error(path + " holds no VmRSS or VmHWM line");
    return memory;
}

std::string memory_text(const std::optional<Memory>& memory) {
    if (!memory) return "not reached";
    return std::to_string(memory->rss_kb) + " kB resident (VmRSS), " + std::to_string(memory->hwm_kb) +
           " kB at most (VmHWM)";
}

Sample block_sample(const std::vector<TrialTimes>& times, std::size_t from, std::size_t to) {
    Sample sample;
    // This is the running count of trials, not the size of the block: from 1000 to 1500 gives
    // 1500. The memory and processor time keep their defaults here for the caller to fill in.
    sample.trials = static_cast<int>(to);
    sample.total_ms = mean_of(pick(times, &TrialTimes::total_ms, from, to));
    sample.disc_wait_ms = mean_of(pick(times, &TrialTimes::disc_wait_ms, from, to));
    sample.caption_ms = mean_of(pick(times, &TrialTimes::caption_ms, from, to));
    return sample;
}

void print_sample_head(std::ostream& out) {
    out << "  " << cell("trials", 7) << cell("VmRSS kB", 11) << cell("VmHWM kB", 11) << cell("trial ms", 11)
        << cell("disc wait ms", 14) << cell("caption ms", 12) << cell("program CPU", 13)
        << "   (per trial, means over the block)" << std::endl;
}

void print_sample(std::ostream& out, const Sample& sample) {
    out << "  " << cell(std::to_string(sample.trials), 7) << cell(std::to_string(sample.memory.rss_kb), 11)
        << cell(std::to_string(sample.memory.hwm_kb), 11) << cell(fixed(sample.total_ms, 2), 11)
        << cell(fixed(sample.disc_wait_ms, 2), 14) << cell(fixed(sample.caption_ms, 2), 12)
        << cell(fixed(sample.program_cpu_ms, 2), 13) << std::endl;
}

void print_times(std::ostream& out, const std::vector<TrialTimes>& times) {
    // A lone trial is kept, as leaving it out would empty the table.
    const std::size_t first = times.size() > 1 ? 1 : 0;
    // With 1200 trials the edge is 500, giving indexes 1 to 500 and 700 to 1199. With 301 it is
    // 300, and both columns cover the same trials.
    const std::size_t edge = std::min(kEdge, times.size() - first);
    out << "Time per trial (ms; the first trial, which learns the captions, left out):\n"
        << "  " << std::string(46, ' ') << cell("first " + std::to_string(edge), 10)
        << cell("last " + std::to_string(edge), 10) << cell("p99", 10) << cell("max", 10) << "\n";
    const auto line = [&](const std::string& label, double TrialTimes::*field) {
        const std::vector<double> all = pick(times, field, first, times.size());
        out << "  " << std::left << std::setw(46) << label << std::right;
        // Without values there is no maximum to dereference, so the row ends after a dash.
        if (all.empty()) {
            out << cell("-", 10) << "\n";
            return;
        }
        out << cell(fixed(mean_of(pick(times, field, first, first + edge)), 2), 10)
            << cell(fixed(mean_of(pick(times, field, times.size() - edge, times.size())), 2), 10)
            << cell(fixed(percentile(all, 0.99), 2), 10)
            << cell(fixed(*std::max_element(all.begin(), all.end()), 2), 10) << "\n";
    };
    line("whole trial (left press to all seen)", &TrialTimes::total_ms);
    line("disc wait (left press to disc, delay included)", &TrialTimes::disc_wait_ms);
    line("result caption (right press to caption shown)", &TrialTimes::caption_ms);
}

double row_bytes_estimate(std::string_view text) {
    double bytes = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\t' && text[i] != '\n') continue;
        std::size_t length = i - start;
        if (text[i] == '\n' && length > 0) --length;  // the space before the line feed is not in the cell
        // 16 bytes for the list node plus the heap block: the length, 1 for the terminator and 8
        // for the allocator's header, rounded up to 16. A cell of 20 characters gives 16 + 32 = 48
        // bytes, one of 40 gives 16 + 64 = 80.
        bytes += 16.0 + static_cast<double>(std::max<std::size_t>(32, (length + 1 + 8 + 15) / 16 * 16));
        start = i + 1;
    }
    return bytes;
}

void Incidents::add(std::size_t trial) {
    // The list stops growing at kShown while the count goes on, which bounds the report's length.
    if (trials_.size() < kShown) trials_.push_back(trial);
    ++count_;
}

std::string Incidents::text() const {
    std::string out = std::to_string(count_);
    if (count_ == 0) return out;
    // One incident reads "1 (at trial 7)", two read "2 (at trials 7, 9)", and twelve read "12
    // (first at trials ", followed by the ten kept.
    out += count_ > kShown ? " (first at trials" : " (at trial";
    if (count_ > 1 && count_ <= kShown) out += "s";
    for (std::size_t i = 0; i < trials_.size(); ++i)
        out += (i == 0 ? " " : ", ") + std::to_string(trials_[i]);
    return out + ")";
}

}  // namespace velantis::bench
