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
#include <sys/types.h>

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
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/cpu_load.h"
#include "bench/x_observer.h"
#include "tests/e2e/program_driver.h"

// X11 last: its headers define macros such as None, Status and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#ifndef VELANTIS_PROGRAM
#define VELANTIS_PROGRAM ""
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
// The delay range in the settings: 20 to 29 ms.
constexpr int kDelayStartMs = 20;
constexpr int kDelayEndMs = 30;
constexpr double kHoldLowMs = 5;  // from the disc seen to the left release
constexpr double kHoldHighMs = 15;
constexpr double kGapLowMs = 5;  // from the left release to the right press
constexpr double kGapHighMs = 15;
constexpr Micros kDiscTimeoutUs = 3'000'000;     // beyond the delay, before an attempt is given up
constexpr Micros kCaptionTimeoutUs = 3'000'000;  // from the right press to the result caption
constexpr Micros kDiscGoneTimeoutUs = 2'000'000;
constexpr Micros kLookAgainUs = 20'000;  // between two looks at the screen while waiting for reports
constexpr Micros kDataPageTimeoutUs = 30'000'000;  // the last trial: until the Data page is in front
constexpr int kGiveUpAfterMissedDiscs = 10;        // in a row: the program no longer runs trials
constexpr int kAttemptsBeyondTrials = 100;
constexpr int kMemoryTrial = 100;   // the early memory reading, once the run is under way
constexpr std::size_t kEdge = 500;  // trials in the early and the late time figures
constexpr unsigned kLeft = static_cast<unsigned>(Button::Left);
constexpr unsigned kRight = static_cast<unsigned>(Button::Right);

// The first line of the instructions, in the field's coordinates: the label's text starts at
// (17, 25) and its lines are more than 32 pixels apart at the program's font size.
constexpr int kCaptionLeft = 10;
constexpr int kCaptionTop = 25;
constexpr int kCaptionWidth = 640;
constexpr int kCaptionHeight = 32;
constexpr int kCaptionMarkX = 40;  // a point inside the label, for the damage reports
constexpr int kCaptionMarkY = 40;

struct Options {
    int trials = kMaxTrials;
    std::uint64_t seed = 0;
    bool seed_given = false;
    fs::path program = VELANTIS_PROGRAM;
};

void print_usage(std::ostream& out) {
    out << "Usage: soak [--trials N] [--seed S] [--program PATH]\n"
           "  --trials N      trials in the one run, 1 to 10000 (default 10000)\n"
           "  --seed S        seed of the random holds and intervals\n"
           "  --program PATH  the program to drive (default: the one built with the soak)\n";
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
        } else if (arg == "--seed") {
            options.seed = seed_number(value(), arg);
            options.seed_given = true;
        } else if (arg == "--program") {
            options.program = value();
        } else if (arg == "--help" || arg == "-h") {
            print_usage(std::cout);
            return std::nullopt;
        } else {
            print_usage(std::cerr);
            throw std::runtime_error("Unknown argument \"" + arg + "\"");
        }
    }
    if (options.program.empty()) throw std::runtime_error("No program to drive: give --program PATH");
    return options;
}

// --- Memory --------------------------------------------------------------------------------

struct Memory {
    long rss_kb = 0;  // resident now
    long hwm_kb = 0;  // the most resident so far
};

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
        if (!(fields >> key >> kb)) continue;
        if (key == "VmRSS:") {
            memory.rss_kb = kb;
            rss = true;
        } else if (key == "VmHWM:") {
            memory.hwm_kb = kb;
            hwm = true;
        }
    }
    if (!rss || !hwm) throw std::runtime_error(path + " holds no VmRSS or VmHWM line");
    return memory;
}

// --- The instructions on screen --------------------------------------------------------------

// Reads a rectangle of the screen through a connection of its own, in one request, so that the
// caption can be compared as a whole picture.
class ScreenArea {
  public:
    ScreenArea() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) throw std::runtime_error("Cannot open the X display (is DISPLAY set?)");
    }
    ~ScreenArea() { XCloseDisplay(display_); }
    ScreenArea(const ScreenArea&) = delete;
    ScreenArea& operator=(const ScreenArea&) = delete;

    std::vector<std::uint32_t> read(ScreenPoint top_left, int width, int height) const {
        XImage* raw =
            XGetImage(display_, DefaultRootWindow(display_), top_left.x, top_left.y,
                      static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (raw == nullptr) throw std::runtime_error("Cannot read the instructions' area of the screen");
        // XDestroyImage is a macro, so it is wrapped to serve as the deleter.
        const auto destroy = [](XImage* image) { XDestroyImage(image); };
        const std::unique_ptr<XImage, decltype(destroy)> image(raw, destroy);
        std::vector<std::uint32_t> pixels;
        pixels.reserve(static_cast<std::size_t>(width * height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image.get(), x, y) & 0xFFFFFFu));
            }
        }
        return pixels;
    }

  private:
    Display* display_;
};

// The first line of the caption tells the program's state apart: "Keep left mouse button pressed"
// while a trial waits for its disc, "Reaction times are:" once a trial is recorded. Both pictures
// are learnt in the first trial.
class Caption {
  public:
    Caption(const ProgramDriver& program, const ScreenArea& screen)
        : screen_(screen),
          top_left_(program.field_point(kCaptionLeft, kCaptionTop)),
          width_(std::min(kCaptionWidth, program.width() - 2 * kCaptionLeft)) {}

    std::vector<std::uint32_t> now() const { return screen_.read(top_left_, width_, kCaptionHeight); }

  private:
    const ScreenArea& screen_;
    ScreenPoint top_left_;
    int width_;
};

// --- The copied table ------------------------------------------------------------------------

// A trial number as the program writes it: decimal digits without a leading zero.
bool is_number_text(std::string_view text) {
    if (text.empty() || text.size() > 9 || text.front() == '0') return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A time in ms as the program writes it: whole digits without a leading zero (a lone 0 for less than
// a millisecond), then, for a fraction, a point and one to three decimals of which the last is not 0;
// a minus sign only before a value other than zero.
bool is_time_text(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || !digits(whole) || (whole.size() > 1 && whole.front() == '0')) return false;
    if (point != std::string_view::npos) {
        if (fraction.empty() || fraction.size() > 3 || !digits(fraction) || fraction.back() == '0')
            return false;
    }
    return !(negative && whole == "0" && fraction.empty());
}

struct CopyCheck {
    std::size_t rows = 0;         // lines in the text
    std::size_t malformed = 0;    // lines not in the format "k TAB time TAB time SPACE LF"
    std::size_t misnumbered = 0;  // lines whose number is not their place
    std::size_t negative = 0;     // lines with a time below zero
    bool unterminated = false;    // bytes after the last line feed that are not a tail of three NULs
    bool nul_tail = false;        // three NUL characters after the last line
    std::string first_problem;    // the first line found wrong, with its place
    std::size_t bytes = 0;
};

std::string visible(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        if (c == '\t') {
            shown += "\\t";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\0') {
            shown += "\\0";
        } else {
            shown += c;
        }
    }
    return shown;
}

CopyCheck check_copied_text(std::string_view text) {
    CopyCheck check;
    check.bytes = text.size();
    const auto note = [&check](std::size_t place, std::string_view line, const std::string& what) {
        if (check.first_problem.empty()) {
            check.first_problem =
                "line " + std::to_string(place) + " " + what + ": \"" + visible(line) + "\"";
        }
    };
    std::size_t from = 0;
    while (from < text.size()) {
        const std::string_view rest = text.substr(from);
        if (rest == std::string_view("\0\0\0", 3)) {
            check.nul_tail = true;
            break;
        }
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            check.unterminated = true;
            note(check.rows + 1, rest, "has no line feed");
            break;
        }
        const std::string_view line = rest.substr(0, end);
        from += end + 1;
        const std::size_t place = ++check.rows;
        const std::size_t tab1 = line.find('\t');
        const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos || line.empty() || line.back() != ' ') {
            ++check.malformed;
            note(place, line, "is not three fields ending in a space");
            continue;
        }
        const std::string_view number = line.substr(0, tab1);
        const std::string_view visual = line.substr(tab1 + 1, tab2 - tab1 - 1);
        const std::string_view second = line.substr(tab2 + 1, line.size() - tab2 - 2);
        if (!is_number_text(number) || !is_time_text(visual) || !is_time_text(second)) {
            ++check.malformed;
            note(place, line, "is not in the format");
            continue;
        }
        if (number != std::to_string(place)) {
            ++check.misnumbered;
            note(place, line, "carries another number");
        }
        if (visual.front() == '-' || second.front() == '-') ++check.negative;
    }
    return check;
}

// --- Figures ---------------------------------------------------------------------------------

struct TrialTimes {
    double total_ms = 0;      // from the left press until the result was seen and the disc gone
    double disc_wait_ms = 0;  // from the left press to the disc seen on screen (the delay included)
    // From the right press to the result caption on screen; not a number after the last trial, which
    // shows the Data page instead, and when the caption was not seen.
    double caption_ms = std::numeric_limits<double>::quiet_NaN();
};

struct Sample {
    int trials = 0;
    Memory memory;
    double total_ms = 0;  // means over the trials since the previous sample
    double disc_wait_ms = 0;
    double caption_ms = 0;
    double program_cpu_ms = 0;  // processor time the program used per trial over the block
};

double us_to_ms(Micros us) { return static_cast<double>(us) / 1000.0; }

std::string fixed(double value, int decimals = 2) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

std::string cell(const std::string& text, int width) {
    return text.size() >= static_cast<std::size_t>(width) ? " " + text
                                                          : std::string(width - text.size(), ' ') + text;
}

double mean_of(const std::vector<double>& values) {
    if (values.empty()) return 0;
    double sum = 0;
    for (const double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

std::vector<double> pick(const std::vector<TrialTimes>& times, double TrialTimes::*field, std::size_t from,
                         std::size_t to) {
    std::vector<double> values;
    for (std::size_t i = from; i < to && i < times.size(); ++i) {
        if (!std::isnan(times[i].*field)) values.push_back(times[i].*field);
    }
    return values;
}

// For each figure: the mean of the first and of the last kEdge trials, the value the slowest 1 % reach,
// and the slowest. The first trial learns the captions and is left out.
void print_times(std::ostream& out, const std::vector<TrialTimes>& times) {
    const std::size_t first = times.size() > 1 ? 1 : 0;
    const std::size_t edge = std::min(kEdge, times.size() - first);
    out << "Time per trial (ms; the first trial, which learns the captions, left out):\n"
        << "  " << std::string(46, ' ') << cell("first " + std::to_string(edge), 10)
        << cell("last " + std::to_string(edge), 10) << cell("p99", 10) << cell("max", 10) << "\n";
    const auto line = [&](const std::string& label, double TrialTimes::*field) {
        const std::vector<double> all = pick(times, field, first, times.size());
        out << "  " << std::left << std::setw(46) << label << std::right;
        if (all.empty()) {
            out << cell("-", 10) << "\n";
            return;
        }
        out << cell(fixed(mean_of(pick(times, field, first, first + edge))), 10)
            << cell(fixed(mean_of(pick(times, field, times.size() - edge, times.size()))), 10)
            << cell(fixed(percentile(all, 0.99)), 10)
            << cell(fixed(*std::max_element(all.begin(), all.end())), 10) << "\n";
    };
    line("whole trial (left press to all seen)", &TrialTimes::total_ms);
    line("disc wait (left press to disc, delay included)", &TrialTimes::disc_wait_ms);
    line("result caption (right press to caption shown)", &TrialTimes::caption_ms);
}

std::string memory_text(const std::optional<Memory>& memory) {
    if (!memory) return "not reached";
    return std::to_string(memory->rss_kb) + " kB resident (VmRSS), " + std::to_string(memory->hwm_kb) +
           " kB at most (VmHWM)";
}

// About what the recorded rows need in the program: each of the three cell texts of a row is a heap
// block of its own (at least 32 bytes with the C library's allocator, in steps of 16) held by a list
// node of 16 bytes.
double row_bytes_estimate(std::string_view text) {
    double bytes = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\t' && text[i] != '\n') continue;
        std::size_t length = i - start;
        if (text[i] == '\n' && length > 0) --length;  // the space before the line feed is not in the cell
        bytes += 16.0 + static_cast<double>(std::max<std::size_t>(32, (length + 1 + 8 + 15) / 16 * 16));
        start = i + 1;
    }
    return bytes;
}

// Trials at which something went wrong: how many, and the first few.
class Incidents {
  public:
    void add(std::size_t trial) {
        if (trials_.size() < kShown) trials_.push_back(trial);
        ++count_;
    }
    std::string text() const {
        std::string out = std::to_string(count_);
        if (count_ == 0) return out;
        out += count_ > kShown ? " (first at trials" : " (at trial";
        if (count_ > 1 && count_ <= kShown) out += "s";
        for (std::size_t i = 0; i < trials_.size(); ++i)
            out += (i == 0 ? " " : ", ") + std::to_string(trials_[i]);
        return out + ")";
    }

  private:
    static constexpr std::size_t kShown = 10;
    std::vector<std::size_t> trials_;
    std::size_t count_ = 0;
};

// --- The run ---------------------------------------------------------------------------------

std::string settings_for(const Options& options) {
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

int run(const Options& options) {
    const Micros began = now_us();
    const std::uint64_t seed = options.seed_given ? options.seed : std::random_device{}();
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> hold_ms(kHoldLowMs, kHoldHighMs);
    std::uniform_real_distribution<double> gap_ms(kGapLowMs, kGapHighMs);
    const auto ms_to_us = [](double ms) { return static_cast<Micros>(ms * 1000.0); };
    const int wanted = options.trials;
    const int block = std::clamp(wanted / 10 / 100 * 100, 100, 1000);

    std::cout << "Velantis soak: " << wanted << " trials in one run; delay " << kDelayStartMs << ".."
              << kDelayEndMs - 1 << " ms, holds " << kHoldLowMs << ".." << kHoldHighMs
              << " ms from the disc seen, right press " << kGapLowMs << ".." << kGapHighMs
              << " ms after the release, held until the result caption shows; seed " << seed << "\n"
              << "Program: " << options.program.string() << std::endl;

    XObserver observer;
    ScreenArea screen;
    ProgramDriver program(options.program, "program");
    program.write_settings(settings_for(options));
    const Micros start_began = now_us();
    program.start(milliseconds(120000));
    const double start_s = us_to_ms(now_us() - start_began) / 1000.0;
    const std::optional<pid_t> pid = find_process_of(program.program_path());
    if (!pid) throw std::runtime_error("The program's process was not found by its program file");
    const Memory at_start = read_memory(*pid);
    std::cout << "Window shown " << fixed(start_s, 1) << " s after the start (pid " << *pid << "); "
              << memory_text(at_start) << "\n\n";

    const ScreenPoint press_point = program.field_point(program.width() / 4, program.height() * 3 / 4);
    const ScreenPoint centre = program.disc_centre();
    // Inside the disc, clear of the fixation point.
    const ScreenPoint probe{centre.x + 40, centre.y + 40};
    const ScreenPoint caption_mark = program.field_point(kCaptionMarkX, kCaptionMarkY);
    const ScreenPoint data_page_mark = program.field_point(program.width() - 12, 12);
    const auto lit = [&program](ScreenPoint p) { return !program.pixel(p).is_black(); };
    program.move_pointer(press_point);

    Caption caption(program, screen);
    const std::vector<std::uint32_t> opening = caption.now();
    std::vector<std::uint32_t> waiting;  // "Keep left mouse button pressed", learnt in trial 1
    std::vector<std::uint32_t> result;   // "Reaction times are:", learnt in trial 1

    // Waits for the screen to satisfy `holds`: at the first damage report covering `mark` after which
    // it does, or when a look between reports finds it so (a drawing may be reported in pieces that
    // miss the mark). Returns when it was seen.
    const auto wait_until = [&](ScreenPoint mark, Micros since, Micros deadline,
                                const std::function<bool()>& holds) -> std::optional<Micros> {
        for (;;) {
            if (holds()) return now_us();
            const Micros now = now_us();
            if (now >= deadline) return std::nullopt;
            const std::optional<DamageSeen> seen = observer.wait_for_damage(
                mark.x, mark.y, since, std::min(deadline, now + kLookAgainUs), holds);
            if (seen) return seen->arrival;
        }
    };

    std::vector<TrialTimes> times;
    std::vector<Sample> samples;
    std::optional<Memory> at_trial_100;
    Incidents disc_not_seen;  // attempts, by the trial they were for
    int missed_in_a_row = 0;
    Incidents caption_waiting;  // result caption not seen: the waiting caption still there
    Incidents caption_other;    // another caption instead (an early release's, or none readable)
    Incidents disc_stayed;
    int recorded_seen = 0;
    std::optional<double> data_page_ms;
    std::string stopped;  // why the trials stopped early

    std::cout << "  " << cell("trials", 7) << cell("VmRSS kB", 11) << cell("VmHWM kB", 11)
              << cell("trial ms", 11) << cell("disc wait ms", 14) << cell("caption ms", 12)
              << cell("program CPU", 13) << "   (per trial, means over the block)" << std::endl;
    const Micros trials_began = now_us();
    const MachineTimes machine_start = machine_times();
    const double program_cpu_start = process_cpu_seconds(*pid);
    double block_cpu_s = process_cpu_seconds(*pid);
    const int attempts = wanted + kAttemptsBeyondTrials;
    for (int attempt = 0; attempt < attempts && static_cast<int>(times.size()) < wanted; ++attempt) {
        if (!program.running()) {
            stopped = "the program ended during trial " + std::to_string(times.size() + 1);
            break;
        }
        const bool first = times.empty();
        const bool last = static_cast<int>(times.size()) + 1 == wanted;
        observer.start_afresh();

        const Micros press = observer.press(kLeft);
        const std::optional<DamageSeen> onset = observer.wait_for_damage(
            probe.x, probe.y, press, press + kDiscTimeoutUs, [&] { return lit(probe); });
        if (!onset) {
            // The program takes this as an early release; the next press repeats the row.
            observer.release(kLeft);
            disc_not_seen.add(times.size() + 1);
            if (++missed_in_a_row >= kGiveUpAfterMissedDiscs) {
                stopped = "the disc did not show in " + std::to_string(missed_in_a_row) +
                          " attempts in a row at trial " + std::to_string(times.size() + 1);
                break;
            }
            sleep_until_us(now_us() + 200'000);
            continue;
        }
        missed_in_a_row = 0;
        if (first) {
            // The caption of a waiting trial has replaced the opening one by now.
            const auto changed = wait_until(caption_mark, press, now_us() + kCaptionTimeoutUs,
                                            [&] { return caption.now() != opening; });
            if (!changed)
                throw std::runtime_error("The instructions did not change after the first left press");
            waiting = caption.now();
        }

        sleep_until_us(onset->arrival + ms_to_us(hold_ms(random)));
        const Micros release = observer.release(kLeft);
        sleep_until_us(release + ms_to_us(gap_ms(random)));
        const Micros right = observer.press(kRight);

        std::optional<Micros> shown;
        if (last) {
            // The run is complete: the Data page comes to the front.
            shown = wait_until(data_page_mark, right, right + kDataPageTimeoutUs,
                               [&] { return program.data_page_in_front(); });
            if (shown) data_page_ms = us_to_ms(*shown - right);
        } else if (first) {
            shown = wait_until(caption_mark, right, right + kCaptionTimeoutUs, [&] {
                const std::vector<std::uint32_t> now = caption.now();
                return now != waiting && now != opening;
            });
            if (!shown)
                throw std::runtime_error("The instructions did not change after the first right press");
            result = caption.now();
        } else {
            shown = wait_until(caption_mark, right, right + kCaptionTimeoutUs,
                               [&] { return caption.now() == result; });
        }
        observer.release(kRight);
        if (shown) {
            ++recorded_seen;
        } else {
            if (!last) (caption.now() == waiting ? caption_waiting : caption_other).add(times.size() + 1);
        }
        if (!last) {
            const auto dark = [&] { return !lit(probe); };
            if (!wait_until(probe, release, now_us() + kDiscGoneTimeoutUs, dark))
                disc_stayed.add(times.size() + 1);
        }
        const Micros done = now_us();
        TrialTimes trial{us_to_ms(done - press), us_to_ms(onset->arrival - press)};
        if (shown && !last) trial.caption_ms = us_to_ms(*shown - right);
        times.push_back(trial);

        const int made = static_cast<int>(times.size());
        if (made == kMemoryTrial) at_trial_100 = read_memory(*pid);
        if (made % block == 0 || made == wanted) {
            const std::size_t from = samples.empty() ? 0 : static_cast<std::size_t>(samples.back().trials);
            const double cpu_s = process_cpu_seconds(*pid);
            Sample sample{made,
                          read_memory(*pid),
                          mean_of(pick(times, &TrialTimes::total_ms, from, times.size())),
                          mean_of(pick(times, &TrialTimes::disc_wait_ms, from, times.size())),
                          mean_of(pick(times, &TrialTimes::caption_ms, from, times.size())),
                          (cpu_s - block_cpu_s) * 1000.0 / static_cast<double>(times.size() - from)};
            block_cpu_s = cpu_s;
            std::cout << "  " << cell(std::to_string(made), 7)
                      << cell(std::to_string(sample.memory.rss_kb), 11)
                      << cell(std::to_string(sample.memory.hwm_kb), 11) << cell(fixed(sample.total_ms), 11)
                      << cell(fixed(sample.disc_wait_ms), 14) << cell(fixed(sample.caption_ms), 12)
                      << cell(fixed(sample.program_cpu_ms), 13) << std::endl;
            samples.push_back(sample);
        }
    }
    const double trials_s = us_to_ms(now_us() - trials_began) / 1000.0;
    // Once the program has ended its processor time can no longer be read.
    const bool program_ran_through = program.running();
    const double program_cpu_end = program_ran_through ? process_cpu_seconds(*pid) : 0.0;
    const MachineTimes machine_end = machine_times();
    const int made = static_cast<int>(times.size());
    if (stopped.empty() && made < wanted) {
        stopped = "only " + std::to_string(made) + " trials could be made in " + std::to_string(attempts) +
                  " attempts";
    }

    // The end: memory once the trials are done, the copy, the rows read back, the program closed.
    std::vector<std::string> failures;
    std::optional<Memory> at_end;
    std::optional<Memory> after_copy;
    std::optional<CopyCheck> copy;
    double copy_ms = 0;
    std::string copy_text_tail;
    double rows_estimate = 0;
    std::optional<int> exit_status;
    if (!stopped.empty()) failures.push_back(stopped);
    if (program.running()) {
        at_end = read_memory(*pid);
        try {
            if (!program.data_page_in_front()) program.show_page(1);
            const Micros copy_began = now_us();
            program.click_copy_button();
            const std::string text = program.clipboard_text();
            copy_ms = us_to_ms(now_us() - copy_began);
            if (program.running()) after_copy = read_memory(*pid);
            copy = check_copied_text(text);
            rows_estimate = row_bytes_estimate(text);
            exit_status = program.close(milliseconds(30000));
        } catch (const std::runtime_error& error) {
            failures.push_back(std::string("the end of the run failed: ") + error.what());
        }
    } else {
        failures.push_back("the program ended before the copy (status " +
                           std::to_string(program.wait_for_exit(milliseconds(1000))) + ")");
    }

    // --- The report ---
    std::cout << "\nTrials: " << made << " made (a seen disc, release and right press each), "
              << recorded_seen
              << " recorded as seen on screen (the result caption, or the Data page after the last)\n"
              << "  attempts whose disc did not show within " << kDiscTimeoutUs / 1000
              << " ms (each repeated): " << disc_not_seen.text() << "\n"
              << "  result caption not seen within " << kCaptionTimeoutUs / 1000
              << " ms of the right press, the waiting caption still shown: " << caption_waiting.text() << "\n"
              << "  result caption not seen, another caption shown (an early release's): "
              << caption_other.text() << "\n"
              << "  disc still shown " << kDiscGoneTimeoutUs / 1000
              << " ms after the release: " << disc_stayed.text() << "\n";
    if (made == wanted) {
        std::cout << "  after the last trial the Data page "
                  << (data_page_ms ? "came to the front in " + fixed(*data_page_ms) + " ms"
                                   : std::string("did not come to the front"))
                  << "\n";
    }
    const double busy = machine_end.busy - machine_start.busy;
    const double total = machine_end.total - machine_start.total;
    std::cout << "  while the trials ran the " << machine_end.processors << " processors were busy "
              << fixed(total > 0 ? 100.0 * busy / total : 0.0, 1) << " % of the time, the program "
              << (program_ran_through && total > 0
                      ? fixed(100.0 * (program_cpu_end - program_cpu_start) / total, 1) + " %"
                      : std::string("(ended)"))
              << " (other work on the machine slows trials down)\n";
    if (copy) {
        std::cout << "Rows copied to the clipboard: " << copy->rows << " of " << made << " (" << copy->bytes
                  << " bytes; the copy click and reading it back took " << fixed(copy_ms, 0)
                  << " ms); lines not in the format: " << copy->malformed
                  << "; lines not numbered by their place: " << copy->misnumbered
                  << "; negative times: " << copy->negative << "; after the last line: "
                  << (copy->nul_tail       ? "three NUL characters"
                      : copy->unterminated ? "stray bytes"
                                           : "nothing")
                  << "\n";
        if (!copy->first_problem.empty()) std::cout << "  first wrong " << copy->first_problem << "\n";
        if (static_cast<int>(copy->rows) < made) {
            failures.push_back(std::to_string(made - static_cast<int>(copy->rows)) +
                               " trials lost (rows missing)");
        }
        if (static_cast<int>(copy->rows) > made) {
            failures.push_back(std::to_string(static_cast<int>(copy->rows) - made) +
                               " rows more than trials made");
        }
        if (copy->malformed > 0 || copy->unterminated) failures.push_back("lines not in the format");
        if (copy->misnumbered > 0) failures.push_back("rows out of order");
    }

    std::cout << "Memory of the program:\n"
              << "  at the start:                " << memory_text(at_start) << "\n"
              << "  at trial " << kMemoryTrial << ":                " << memory_text(at_trial_100) << "\n"
              << "  at the end of the trials:    " << memory_text(at_end) << "\n"
              << "  after the copy:              " << memory_text(after_copy) << "\n";
    if (at_trial_100 && at_end && made > kMemoryTrial) {
        const double per_1000 = static_cast<double>(at_end->rss_kb - at_trial_100->rss_kb) * 1000.0 /
                                static_cast<double>(made - kMemoryTrial);
        std::cout << "  growth from trial " << kMemoryTrial
                  << " to the end: " << at_end->rss_kb - at_trial_100->rss_kb << " kB resident, "
                  << fixed(per_1000, 1) << " kB per 1000 trials\n";
        if (copy && copy->rows > 0) {
            std::cout << "  what the rows need: their text "
                      << fixed(static_cast<double>(copy->bytes) / 1024.0 * 1000.0 /
                                   static_cast<double>(copy->rows),
                               1)
                      << " kB per 1000 rows; as heap blocks, one per cell, about "
                      << fixed(rows_estimate / 1024.0 * 1000.0 / static_cast<double>(copy->rows), 1)
                      << " kB per 1000 rows\n";
        }
    }

    print_times(std::cout, times);
    std::cout << "  (first and last: means of the first and of the last trials; p99: the slowest 1 % take at "
                 "least this)\n";
    std::cout << "Trials took " << fixed(trials_s, 1) << " s, "
              << fixed(made > 0 ? trials_s * 1000.0 / made : 0.0) << " ms per trial on average\n";
    if (exit_status) {
        std::cout << "Program closed with status " << *exit_status << "\n";
        if (*exit_status != 0)
            failures.push_back("the program ended with status " + std::to_string(*exit_status));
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
        const std::optional<velantis::bench::Options> options = velantis::bench::parse_options(argc, argv);
        if (!options) return 0;
        return velantis::bench::run(*options);
    } catch (const std::exception& error) {
        std::cerr << "soak: " << error.what() << "\n";
        return 1;
    }
}
