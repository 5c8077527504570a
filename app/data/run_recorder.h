// Keeps the open run in its data file: the file is made when the run's first
// trial is recorded (a run without a trial leaves no file) and every trial
// after is appended as it is recorded. When the file cannot be written the
// run goes on without it, and the recorder says once why. No display.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/data/data_file.h"
#include "app/run/options.h"
#include "app/run/trial.h"

namespace velantis {

class RunRecorder {
  public:
    // `program` names the program and its version for the file's "#" lines.
    explicit RunRecorder(std::string program) : program_(std::move(program)) {}

    // Where files go, and how the disc is timed (for the "#" lines).
    void set_folder(std::string folder) { folder_ = std::move(folder); }
    [[nodiscard]] const std::string& folder() const { return folder_; }
    void set_timing(std::string timing) { timing_ = std::move(timing); }
    // Who takes part: named in the next file made.
    void set_participant(std::string participant) { participant_ = std::move(participant); }
    // Where the display facts come from: asked once each time a run's file is
    // made, and its answer goes into the file's "#" lines. No source, or an
    // answer of nothing (no refresh reports), names no display.
    using DisplaySource = std::function<std::optional<DisplayFacts>()>;
    void set_display_source(DisplaySource source) { display_source_ = std::move(source); }

    // A new run opened at `started` with these options: the next trial goes
    // into a new file.
    void open_run(std::time_t started, const Options& options);
    // The options changed: the file's "#" lines say those in force when it
    // is made.
    void set_options(const Options& options) { options_ = options; }

    // Writes the trial; the run's first makes the file. Returns whether the
    // trial is in the file.
    bool record(const Trial& trial);

    // The run's file, when it has one.
    [[nodiscard]] std::optional<std::string> file_path() const;
    // Why the run is not being saved, once that is so (empty otherwise).
    [[nodiscard]] const std::string& failure() const { return failure_; }
    // Whether every trial recorded in the run is in its file.
    [[nodiscard]] bool holds_every_trial() const { return failure_.empty(); }

  private:
    std::string program_;
    std::string folder_;
    std::string timing_;
    std::string participant_;
    DisplaySource display_source_;
    std::time_t started_ = 0;
    Options options_;
    std::unique_ptr<DataFileWriter> writer_;
    std::string failure_;
};

}  // namespace velantis
