// The run's data file kept by a writer thread of its own, so that neither the
// participant nor the window ever waits for the disk. Everything asked of it
// is done in the order asked, on that thread, by a RunRecorder; what the
// recorder says (the file, where and why, a failure) is published as each
// step finishes. Whoever asks can wait, with a bound, until the writer has
// caught up: before a question or message names the file, and at a close.
// No display.
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/data/run_recorder.h"

namespace velantis {

class BackgroundRecorder {
  public:
    // What the writer has done of the open run, as of its last finished step.
    struct State {
        std::optional<std::string> file_path;  // the run's file, once made
        std::string notice;                    // see RunRecorder::notice
        std::string failure;                   // why the run is not being saved
        int trials_in_file = 0;                // the run's trials, from its first, in that file
    };

    // `program` names the program and its version for the files' "#" lines.
    explicit BackgroundRecorder(std::string program);
    // Gives the writer up to kFinishWait to finish what was asked; one still
    // waiting for the disk then is left to finish on its own while the
    // program ends.
    ~BackgroundRecorder();
    BackgroundRecorder(const BackgroundRecorder&) = delete;
    BackgroundRecorder& operator=(const BackgroundRecorder&) = delete;

    static constexpr std::chrono::milliseconds kFinishWait{2000};

    // Called on the writer's thread after each step it finished; it must only
    // pass the news on (wake the main loop). Set before anything is asked.
    void on_changed(std::function<void()> handler);

    // As RunRecorder's, done on the writer's thread in the order asked.
    void set_folder(std::string folder);
    [[nodiscard]] const std::string& folder() const { return folder_; }
    void set_timing(std::string timing);
    void set_participant(std::string participant);
    // Asked on the caller's thread for each trial recorded.
    void set_display_source(RunRecorder::DisplaySource source) { display_source_ = std::move(source); }
    void set_button_times_source(RunRecorder::ButtonTimesSource source) {
        button_times_source_ = std::move(source);
    }
    void open_run(std::time_t started, const Options& options);
    void set_options(const Options& options);
    void set_started(std::time_t started);
    void record(const Trial& trial);
    void note_abandoned(int before_trial, std::string why);
    // Looks for the run's file at its path (see RunRecorder::check_file).
    void check_file();

    [[nodiscard]] State state() const;
    // Trials recorded in the open run (asked, whether written yet or not).
    [[nodiscard]] int trials_recorded() const { return trials_recorded_; }
    // Whether the writer has done everything asked of it.
    [[nodiscard]] bool caught_up() const;
    // Waits until the writer has caught up or `deadline` passes; returns
    // whether it has.
    bool wait_until_caught_up(std::chrono::steady_clock::time_point deadline) const;

  private:
    struct Shared;
    void ask(std::function<void(RunRecorder&)> step);
    static void write_steps(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    std::thread writer_;
    std::string folder_;
    RunRecorder::DisplaySource display_source_;
    RunRecorder::ButtonTimesSource button_times_source_;
    int trials_recorded_ = 0;
};

}  // namespace velantis
