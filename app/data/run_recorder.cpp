/*
 * Keeps the whole run in memory and a copy of it in a data file, which is made at the first trial
 * after open_run. A trial is normally one appended row; when the header's facts change, the file
 * is deleted or a write fails, the whole file is built again from header_, trials_ and notes_. For
 * that reason these are brought up to date before any writing. failure_ says why the run is in no
 * file and holds off further writing, until a deleted file is written again or a new run is
 * opened; elsewhere_ and rewritten_ say where the run went otherwise.
 */
#include "app/data/run_recorder.h"

#include <cstdlib>

#include "platform/text/text_file.h"
#include "platform/text/utf8_repair.h"

namespace velantis {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives a null pointer, from which no std::string may be made; it reads the
    // same as an empty one.
    return value != nullptr ? value : "";
}

// "/data//" becomes "/data", and "/" stays as it is, so that folders can be compared as text.
std::string without_trailing_slashes(std::string folder) {
    while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
    return folder;
}

}  // namespace

// A state folder that is not an absolute path is passed over for the home folder: "/home/a" gives
// "/home/a/.local/state/velantis/unsaved". An empty result means there is no second place to try.
std::string unsaved_runs_folder(const std::string& xdg_state_home, const std::string& home) {
    if (xdg_state_home.starts_with('/')) {
        return without_trailing_slashes(xdg_state_home) + "/velantis/unsaved";
    }
    if (home.empty()) return "";
    return (home.ends_with('/') ? home : home + "/") + ".local/state/velantis/unsaved";
}

void RunRecorder::open_run(std::time_t started, const Options& options) {
    started_ = started;
    options_ = options;
    header_.reset();
    trials_.clear();
    notes_.clear();
    writer_.reset();
    elsewhere_.clear();
    rewritten_.clear();
    failure_.clear();
    trials_in_file_ = 0;
    header_unwritten_ = false;
}

bool RunRecorder::record(const Trial& trial) {
    // Options changed since the file's lines last said them hold from this
    // trial on.
    std::string note;
    // Before the first trial there is no header to correct: it will carry the options itself.
    if (header_) {
        note = data_file_options_note(written_options_, options_, trial.number);
        if (!note.empty()) notes_.push_back({trial.number, note});
        written_options_ = options_;
    }
    // The trial joins the run before any file is touched, so a path that writes the whole file has
    // already saved it and returns without appending.
    trials_.push_back(trial);
    // follow_display comes first because it also updates the header; behind header_unwritten_ it
    // would be skipped while earlier lines still wait to be written.
    const bool header_changed = header_ && (follow_display() || header_unwritten_);
    if (writer_ && !writer_->still_at_path()) return write_again();
    if (!failure_.empty()) return false;  // the run stays out of files once one failed: no half runs
    if (!writer_) {
        std::tm local{};
        localtime_r(&started_, &local);
        // The header has to exist before follow_display, which compares with it and fills in the
        // display and the button times.
        header_ = DataFileHeader{program_, iso8601_local(started_), participant_, options_, timing_, {}};
        follow_display();
        written_options_ = options_;
        const std::string why = make_file(folder_, data_file_name(participant_, local));
        // writer_, not the text, tells whether a file was made: a reason together with a writer
        // means the run went to the other folder.
        if (!writer_) {
            failure_ = why;
            return false;
        }
        trials_in_file_ = static_cast<int>(trials_.size());
        if (!why.empty()) {
            elsewhere_ = utf8_repaired(why + " The run is saved to " + writer_->path() + " instead.");
        }
        return true;
    }
    if (header_changed) {
        try {
            writer_->rewrite(*header_, trials_, notes_);
            trials_in_file_ = static_cast<int>(trials_.size());
            header_unwritten_ = false;
            return true;
        } catch (const DataFileError& error) {
            // The file holds the run as before, under its earlier lines: the
            // row goes on its end, and the next trial tries the lines again.
            // A writer that lost its file on the way takes nothing more.
            header_unwritten_ = true;
            if (writer_->failed()) return move_to_unsaved(error.what());
        }
    }
    try {
        writer_->append(trial, note);
        trials_in_file_ = static_cast<int>(trials_.size());
        return true;
    } catch (const DataFileError& error) {
        return move_to_unsaved(error.what());
    }
}

// Goes on with the run in the unsaved folder, under the same file name, after the current file
// failed. Needs writer_ and header_. When the file is already in that folder there is nowhere else
// to go, and the run counts as failed.
bool RunRecorder::move_to_unsaved(const std::string& why) {
    const std::string unsaved = unsaved_runs_folder(environment("XDG_STATE_HOME"), environment("HOME"));
    const std::string path = writer_->path();
    const std::string folder = folder_of(path);
    if (unsaved.empty() || without_trailing_slashes(folder) == unsaved) {
        failure_ = why;
        return false;
    }
    try {
        // The new file is complete before writer_ is replaced, so if making it throws, the old
        // writer and its path remain.
        auto moved = std::make_unique<DataFileWriter>(unsaved, path.substr(path.rfind('/') + 1), *header_,
                                                      trials_, notes_);
        writer_ = std::move(moved);
    } catch (const DataFileError& second) {
        failure_ = utf8_repaired(why + " " + second.what());
        return false;
    }
    trials_in_file_ = static_cast<int>(trials_.size());
    header_unwritten_ = false;
    failure_.clear();
    rewritten_.clear();
    elsewhere_ = utf8_repaired(why + " The run so far was written to " + writer_->path() +
                               " instead, and goes on there; " + path + " holds the trials before it.");
    return true;
}

bool RunRecorder::follow_display() {
    std::optional<DisplayFacts> display = display_source_ ? display_source_() : std::nullopt;
    // A source with no answer now does not wipe out what was learnt earlier.
    if (!display) display = header_->display;
    std::optional<ButtonTimeFacts> buttons = button_times_source_ ? button_times_source_() : std::nullopt;
    if (!buttons) buttons = header_->button_times;
    if (display == header_->display && timing_ == header_->timing && buttons == header_->button_times)
        return false;
    header_->display = display;
    header_->timing = timing_;
    header_->button_times = buttons;
    return true;
}

void RunRecorder::note_abandoned(int before_trial, const std::string& why) {
    const std::string line = data_file_abandoned_note(before_trial, why);
    // Kept first, so that a file made or written again later has the line too; with no file yet,
    // this is all that happens.
    notes_.push_back({before_trial, line});
    if (!writer_ || !failure_.empty()) return;
    if (!writer_->still_at_path()) {
        // The rewritten file already holds the note, so appending it as well would double it.
        write_again();
        return;
    }
    if (writer_->failed()) {
        move_to_unsaved("The data file " + writer_->path() + " could not be written again.");
        return;
    }
    try {
        writer_->append_note(line);
    } catch (const DataFileError& error) {
        move_to_unsaved(error.what());
    }
}

bool RunRecorder::check_file() {
    if (!writer_) return false;
    if (!writer_->still_at_path()) return write_again();
    return failure_.empty();
}

std::optional<std::string> RunRecorder::file_path() const {
    if (!writer_) return std::nullopt;
    return writer_->path();
}

std::string RunRecorder::notice() const {
    if (elsewhere_.empty() || rewritten_.empty()) return elsewhere_ + rewritten_;
    return elsewhere_ + " " + rewritten_;
}

// Tries the given folder, then the unsaved one. Returns "" when the first took the file, otherwise
// the reasons. writer_ must be empty on entry, since callers read an empty one afterwards as
// failure in both places.
std::string RunRecorder::make_file(const std::string& folder, const std::string& file_name) {
    try {
        writer_ = std::make_unique<DataFileWriter>(folder, file_name, *header_, trials_, notes_);
        return "";
    } catch (const DataFileError& error) {
        std::string why = error.what();
        const std::string unsaved = unsaved_runs_folder(environment("XDG_STATE_HOME"), environment("HOME"));
        if (unsaved.empty() || unsaved == without_trailing_slashes(folder)) return why;
        try {
            writer_ = std::make_unique<DataFileWriter>(unsaved, file_name, *header_, trials_, notes_);
        } catch (const DataFileError& second) {
            why += " ";
            why += second.what();
        }
        return why;
    }
}

// The whole run so far goes into a new file at the lost file's path, so that
// the path named holds every trial again; the file written into before is
// let go (nobody can find it).
bool RunRecorder::write_again() {
    // Copied before the writer that holds the path is let go.
    const std::string lost = writer_->path();
    writer_.reset();
    const std::string lead = "The data file " + lost + " was deleted during the run";
    const std::string why = make_file(folder_of(lost), lost.substr(lost.rfind('/') + 1));
    if (!writer_) {
        elsewhere_.clear();
        rewritten_.clear();
        failure_ = utf8_repaired(lead + ". " + why);
        return false;
    }
    failure_.clear();  // the new file holds every trial, those after a failed write too
    trials_in_file_ = static_cast<int>(trials_.size());
    const std::string& now = writer_->path();
    if (!why.empty()) {
        elsewhere_ = utf8_repaired(lead + ". " + why + " The run so far was written to " + now + " instead.");
        rewritten_.clear();
    } else {
        // The new file's path can differ from the lost one's even without an error, so "again" is
        // said only when both are the same.
        rewritten_ = utf8_repaired(lead + "; the run so far was written to " + (now == lost ? "it" : now) +
                                   (now == lost ? " again." : "."));
    }
    return true;
}

}  // namespace velantis
