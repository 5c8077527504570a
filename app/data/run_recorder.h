// Keeps the open run in its data file: the file is made when the run's first
// trial is recorded (a run without a trial leaves no file) and every trial
// after is appended as it is recorded. A data folder that cannot take the file
// sends the run to the user's own folder for unsaved runs; a file deleted
// during the run is written again, the run so far in it. When no file can be
// written the run goes on without one, and the recorder says once why. No
// display.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/data_file.h"
#include "app/run/options.h"
#include "app/run/trial.h"

namespace velantis {

// Where a run goes whose data folder cannot take its file:
// $XDG_STATE_HOME/velantis/unsaved, or HOME/.local/state/velantis/unsaved when
// XDG_STATE_HOME is unset, empty or not an absolute path. Empty when neither
// gives a folder.
[[nodiscard]] std::string unsaved_runs_folder(const std::string& xdg_state_home, const std::string& home);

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
    // Where the display facts come from: asked at each trial recorded, and
    // its answer goes into the file's "#" lines. The lines follow the timing
    // line and the display facts as they are at the latest trial: when they
    // changed since (a refresh rate learnt better as the run went on), the
    // whole file is written again in one step, and a reader sees the old
    // file or the new one, never a part. An answer of nothing (the refresh
    // not known at the moment) keeps the facts the file gave; no source, or
    // no answer before the file was made, names no display.
    using DisplaySource = std::function<std::optional<DisplayFacts>()>;
    void set_display_source(DisplaySource source) { display_source_ = std::move(source); }
    // Where the button times' facts come from, asked as the display's are.
    using ButtonTimesSource = std::function<std::optional<ButtonTimeFacts>()>;
    void set_button_times_source(ButtonTimesSource source) { button_times_source_ = std::move(source); }

    // A new run opened at `started` with these options: the next trial goes
    // into a new file.
    void open_run(std::time_t started, const Options& options);
    // The options changed: the file's "#" lines say those in force when it
    // is made; once it is, a "#" line before the next trial's row says what
    // changed and from which trial on.
    void set_options(const Options& options) { options_ = options; }
    // The run's first trial began at `started`: its file is named and dated
    // by that moment rather than the run's opening, which may be long before
    // (a machine left waiting for a participant). No effect once the file is
    // made.
    void set_started(std::time_t started) {
        if (!writer_) started_ = started;
    }

    // Writes the trial; the run's first makes the file, in the data folder or,
    // when that cannot take it, in the folder for unsaved runs (read from
    // XDG_STATE_HOME and HOME then). A file no longer at its path is first
    // written again with the trials before. Returns whether the trial is in
    // the file.
    bool record(const Trial& trial);
    // The program abandoned a trial before trial `before_trial` would have
    // been recorded, for `why`: a "#" line says so between the rows, at once
    // when the run has a file, and otherwise at the top of its rows when the
    // file is made.
    void note_abandoned(int before_trial, const std::string& why);

    // Makes sure the run's file is still at its path before anything names
    // it: a file deleted (its folder with it), moved away or replaced by
    // another file is written again at that path, the folder made again, with
    // the run's header and every trial so far (under the next free name when
    // another file holds the path now, in the folder for unsaved runs when
    // the path takes no file), and notice() says so. Returns whether
    // file_path() now names a file that holds every trial of the run: false
    // for a run without a file.
    bool check_file();

    // The run's file, when it has one. Ask check_file() first.
    [[nodiscard]] std::optional<std::string> file_path() const;
    // What the user should know about where the run's file is, when it is
    // not simply in the data folder (empty otherwise): the file is in the
    // folder for unsaved runs and why, or was written again after it was
    // deleted. Said from the moment it happens until the next run.
    [[nodiscard]] std::string notice() const;
    // Why the run is not being saved, once that is so (empty otherwise).
    [[nodiscard]] const std::string& failure() const { return failure_; }
    // How many of the run's trials, counted from its first, are in the file
    // file_path() names (all of them but those after a write that failed).
    [[nodiscard]] int trials_in_file() const { return writer_ ? trials_in_file_ : 0; }

  private:
    // Makes a file for the run holding its header and trials so far: in
    // `folder`, or in the folder for unsaved runs when `folder` cannot take
    // it. Returns "" when it is in `folder`, otherwise why not; no writer is
    // left when neither folder takes the file.
    std::string make_file(const std::string& folder, const std::string& file_name);
    // Writes the run so far again after its file left its path; returns
    // whether the run is in a file again.
    bool write_again();
    // A write into the run's file failed for `why` (a full disk): the run so
    // far goes into a new file in the folder for unsaved runs, as a run whose
    // file cannot be made at the start does. Returns whether it is there.
    bool move_to_unsaved(const std::string& why);
    // Takes the timing line and the display facts in force into the header;
    // returns whether its lines changed.
    bool follow_display();

    std::string program_;
    std::string folder_;
    std::string timing_;
    std::string participant_;
    DisplaySource display_source_;
    ButtonTimesSource button_times_source_;
    std::time_t started_ = 0;
    Options options_;
    // The run as its file holds it: the "#" lines as of the latest trial,
    // and every trial recorded.
    std::optional<DataFileHeader> header_;
    std::vector<Trial> trials_;
    int trials_in_file_ = 0;
    bool header_unwritten_ = false;  // the "#" lines changed and the file does not hold them yet
    // The options the file's lines say are in force after its last row, and
    // the "#" lines between its rows.
    Options written_options_;
    std::vector<DataFileNote> notes_;
    std::unique_ptr<DataFileWriter> writer_;
    std::string elsewhere_;  // why the file is in the folder for unsaved runs
    std::string rewritten_;  // the file was deleted and written again
    std::string failure_;
};

}  // namespace velantis
