#include "bench/soak_trials.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <stdexcept>

namespace velantis::bench {

namespace {

using testing::Button;
using testing::DamageSeen;
using testing::Image;
using testing::now_us;
using testing::ProgramDriver;
using testing::ScreenPoint;
using testing::sleep_until_us;
using testing::us_to_ms;
using testing::XObserver;

constexpr Micros kLookAgainUs = 20'000;  // between two looks at the screen while waiting for reports
constexpr Micros kDataPageTimeoutUs = 30'000'000;  // the last trial: until the Data page is in front
constexpr int kGiveUpAfterMissedDiscs = 10;        // in a row: the program no longer runs trials
constexpr int kAttemptsBeyondTrials = 100;
constexpr unsigned kLeft = static_cast<unsigned>(Button::Left);
constexpr unsigned kRight = static_cast<unsigned>(Button::Right);
// A point inside the first line of the instructions, for the damage reports.
constexpr int kCaptionMarkX = 40;
constexpr int kCaptionMarkY = 40;

Micros ms_to_us(double ms) { return static_cast<Micros>(ms * 1000.0); }

// The trial loop and what it learns on the way: the first trial learns the pictures of the
// instructions' first line, which tells the program's state apart ("Keep left mouse button
// pressed" while a trial waits for its disc, "Reaction times are:" once a trial is recorded).
class SoakRun {
  public:
    SoakRun(ProgramDriver& program, XObserver& observer, const SoakOptions& options)
        : program_(program),
          observer_(observer),
          wanted_(options.trials),
          block_(std::clamp(options.trials / 10 / 100 * 100, 100, 1000)),
          pid_(program.pid()),
          probe_(program.disc_sample()),
          caption_mark_(program.field_point(kCaptionMarkX, kCaptionMarkY)),
          opening_(caption()) {}

    SoakTrials run(std::mt19937_64& random);

  private:
    Image caption() const { return program_.picture(program_.instructions_area()); }
    bool lit(ScreenPoint p) const { return !program_.pixel(p).is_black(); }
    // Waits for the screen to satisfy `holds`: at the first damage report covering `mark` after which
    // it does, or when a look between reports finds it so (a drawing may be reported in pieces that
    // miss the mark). Returns when it was seen.
    std::optional<Micros> wait_until(ScreenPoint mark, Micros since, Micros deadline,
                                     const std::function<bool()>& holds);
    // One attempt; false when its disc did not show.
    bool attempt(std::mt19937_64& random);
    void take_sample();

    ProgramDriver& program_;
    XObserver& observer_;
    int wanted_;
    int block_;
    pid_t pid_;
    ScreenPoint probe_;  // inside the disc, clear of the fixation point
    ScreenPoint caption_mark_;
    Image opening_;
    Image waiting_;  // learnt in trial 1
    Image result_;   // learnt in trial 1
    std::uniform_real_distribution<double> hold_ms_{kHoldLowMs, kHoldHighMs};
    std::uniform_real_distribution<double> gap_ms_{kGapLowMs, kGapHighMs};
    int missed_in_a_row_ = 0;
    double block_cpu_s_ = 0;
    SoakTrials out_;
};

std::optional<Micros> SoakRun::wait_until(ScreenPoint mark, Micros since, Micros deadline,
                                          const std::function<bool()>& holds) {
    for (;;) {
        if (holds()) return now_us();
        const Micros now = now_us();
        if (now >= deadline) return std::nullopt;
        const std::optional<DamageSeen> seen =
            observer_.wait_for_damage(mark.x, mark.y, since, std::min(deadline, now + kLookAgainUs), holds);
        if (seen) return seen->arrival;
    }
}

bool SoakRun::attempt(std::mt19937_64& random) {
    const std::size_t trial_number = out_.times.size() + 1;
    const bool first = out_.times.empty();
    const bool last = static_cast<int>(trial_number) == wanted_;
    observer_.start_afresh();

    const Micros press = observer_.press(kLeft);
    const std::optional<DamageSeen> onset = observer_.wait_for_damage(
        probe_.x, probe_.y, press, press + kDiscTimeoutUs, [&] { return lit(probe_); });
    if (!onset) {
        // The program takes this as an early release, and shows so in the instructions; the next
        // press repeats the row.
        const Micros release = observer_.release(kLeft);
        out_.disc_not_seen.add(trial_number);
        if (!first) {
            wait_until(caption_mark_, release, release + kCaptionTimeoutUs,
                       [&] { return caption() != waiting_; });
        }
        return false;
    }
    if (first) {
        // The caption of a waiting trial has replaced the opening one by now.
        const auto changed = wait_until(caption_mark_, press, now_us() + kCaptionTimeoutUs,
                                        [&] { return caption() != opening_; });
        if (!changed) throw std::runtime_error("The instructions did not change after the first left press");
        waiting_ = caption();
    }

    sleep_until_us(onset->arrival + ms_to_us(hold_ms_(random)));
    const Micros release = observer_.release(kLeft);
    sleep_until_us(release + ms_to_us(gap_ms_(random)));
    const Micros right = observer_.press(kRight);

    std::optional<Micros> shown;
    if (last) {
        // The run is complete: the Data page comes to the front.
        shown = wait_until(program_.page_mark(), right, right + kDataPageTimeoutUs,
                           [&] { return program_.data_page_in_front(); });
        if (shown) out_.data_page_ms = us_to_ms(*shown - right);
    } else if (first) {
        shown = wait_until(caption_mark_, right, right + kCaptionTimeoutUs, [&] {
            const Image now = caption();
            return now != waiting_ && now != opening_;
        });
        if (!shown) throw std::runtime_error("The instructions did not change after the first right press");
        result_ = caption();
    } else {
        shown =
            wait_until(caption_mark_, right, right + kCaptionTimeoutUs, [&] { return caption() == result_; });
    }
    observer_.release(kRight);
    if (shown) {
        ++out_.recorded_seen;
    } else if (!last) {
        (caption() == waiting_ ? out_.caption_waiting : out_.caption_other).add(trial_number);
    }
    if (!last && !wait_until(probe_, release, now_us() + kDiscGoneTimeoutUs, [&] { return !lit(probe_); })) {
        out_.disc_stayed.add(trial_number);
    }
    TrialTimes trial{us_to_ms(now_us() - press), us_to_ms(onset->arrival - press)};
    if (shown && !last) trial.caption_ms = us_to_ms(*shown - right);
    out_.times.push_back(trial);
    return true;
}

void SoakRun::take_sample() {
    const int made = static_cast<int>(out_.times.size());
    if (made == kMemoryTrial) out_.at_memory_trial = read_memory(pid_);
    if (made % block_ != 0 && made != wanted_) return;
    const std::size_t from = out_.samples.empty() ? 0 : static_cast<std::size_t>(out_.samples.back().trials);
    Sample sample = block_sample(out_.times, from, out_.times.size());
    sample.memory = read_memory(pid_);
    const double cpu_s = process_cpu_seconds(pid_);
    sample.program_cpu_ms = (cpu_s - block_cpu_s_) * 1000.0 / static_cast<double>(out_.times.size() - from);
    block_cpu_s_ = cpu_s;
    print_sample(std::cout, sample);
    out_.samples.push_back(sample);
}

SoakTrials SoakRun::run(std::mt19937_64& random) {
    print_sample_head(std::cout);
    const Micros began = now_us();
    out_.machine_start = machine_times();
    const double program_cpu_start = process_cpu_seconds(pid_);
    block_cpu_s_ = program_cpu_start;
    const int attempts = wanted_ + kAttemptsBeyondTrials;
    for (int i = 0; i < attempts && static_cast<int>(out_.times.size()) < wanted_; ++i) {
        if (!program_.running()) {
            out_.stopped = "the program ended during trial " + std::to_string(out_.times.size() + 1);
            break;
        }
        if (!attempt(random)) {
            if (++missed_in_a_row_ >= kGiveUpAfterMissedDiscs) {
                out_.stopped = "the disc did not show in " + std::to_string(missed_in_a_row_) +
                               " attempts in a row at trial " + std::to_string(out_.times.size() + 1);
                break;
            }
            continue;
        }
        missed_in_a_row_ = 0;
        take_sample();
    }
    out_.seconds = us_to_ms(now_us() - began) / 1000.0;
    // Once the program has ended its processor time can no longer be read.
    if (program_.running()) out_.program_cpu_s = process_cpu_seconds(pid_) - program_cpu_start;
    out_.machine_end = machine_times();
    const int made = static_cast<int>(out_.times.size());
    if (out_.stopped.empty() && made < wanted_) {
        out_.stopped = "only " + std::to_string(made) + " trials could be made in " +
                       std::to_string(attempts) + " attempts";
    }
    return std::move(out_);
}

}  // namespace

SoakTrials run_soak_trials(ProgramDriver& program, XObserver& observer, const SoakOptions& options,
                           std::mt19937_64& random) {
    program.move_pointer(program.press_point());
    return SoakRun(program, observer, options).run(random);
}

}  // namespace velantis::bench
