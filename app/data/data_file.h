// The data file of a run: a CSV file that gets each recorded trial as one row the moment it is
// recorded, so that a crash or a killed program never loses a trial. Its "#" lines at the top say
// where the figures come from; R (read.csv(comment.char = "#")), pandas (read_csv(comment="#"))
// and spreadsheets read the rest as a plain table. Display-free.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/run/display_facts.h"
#include "app/run/options.h"
#include "app/run/trial.h"
#include "platform/display/input_stamps.h"

namespace velantis {

// The column header row, the first line after the "#" lines.
constexpr std::string_view kDataFileColumns =
    "trial,visual_ms,second_ms,delay_drawn_ms,delay_actual_ms,refresh_missed,early_releases_before,"
    "early_releases_seen,presentation,abandoned_before";

// The participant part of a data file name holds at most this many characters.
constexpr std::size_t kMaxParticipantNameLength = 64;

// "velantis-<participant>-<YYYYMMDD-HHMMSS>.csv", or "velantis-<YYYYMMDD-HHMMSS>.csv" for an empty
// participant, with the run's local start time. In the participant part an ASCII letter, digit, '-'
// and '_' stay; any other character becomes one '_' (a character of several UTF-8 bytes gives one
// '_', and so does each byte that is no UTF-8), so the name holds no folder separator, no dot and
// no space. The part is cut after kMaxParticipantNameLength characters.
std::string data_file_name(const std::string& participant, const std::tm& local_start);

// "2026-12-16T10:11:08+01:00": the local time and its offset from UTC (seconds east of UTC) as
// ISO 8601, the offset as +HH:MM or -HH:MM.
std::string iso8601(const std::tm& local, long utc_offset_seconds);
// The moment in the system's local time zone in the same form.
std::string iso8601_local(std::time_t moment);

// A "#" line between a run's rows, before the row of trial number `before_trial`.
struct DataFileNote {
    int before_trial = 0;
    std::string line;  // ends with "\n"
};

// What the "#" lines say about a run.
struct DataFileHeader {
    std::string program;     // name and version, "Velantis 2.0"
    std::string started_at;  // the run's start, see iso8601_local
    std::string participant;
    Options options;     // the options in force for the run
    std::string timing;  // how the disc's onset was timed, in one line
    // The display, when it reported its refreshes; without it the file names no display.
    std::optional<DisplayFacts> display;
    // How the button times were taken and with what bound, when the timing says.
    std::optional<ButtonTimeFacts> button_times = std::nullopt;
};

// How long after the start of a refresh's scan-out a display that scans its rows from the top down
// reaches the disc's centre, in ms rounded to three decimals: the centre's row over the screen's
// height times the refresh interval (the vertical blanking, which the reports do not give, makes the
// true figure a few percent smaller). Nothing for a rate or height that is not above zero or a row
// that is not on the screen.
std::optional<double> disc_centre_scanout_ms(const DisplayFacts& display);

// The "#" lines, one "# key: value" each, then the column header row; every line ends in LF. The
// options use the settings file's keys, switches as 1 or 0, the colour as #RRGGBB. In the texts the
// caller gives, a line break or other control character becomes a space and a byte that is no UTF-8
// becomes U+FFFD, so each stays on its one line. Display facts add, after the timing line, each that
// makes sense: the refresh rate to 0.1 Hz, the screen's size, the disc centre's row, and when all
// three do, the scan-out offset of the disc's centre and a sentence on what it means. The button
// times' facts add how they were taken and, when every one so far had a bound, the largest: each
// time and its event lie in an interval of twice that width. Every number
// is written with a point whatever the process's locale.
std::string data_file_header(const DataFileHeader& header);

// One trial as a row, ending in LF: the number; the two times exactly as the data table shows them;
// the delay drawn; the delay waited, in the table's number format; whether the disc missed its
// refresh (1 or 0, empty when the display reported no refresh for it); the early releases before it;
// of those, the ones after which the disc still reached the screen; how the display presented the
// disc (empty when it was drawn at once); the trials abandoned since the previous row.
std::string data_file_row(const Trial& trial);

// A text a person typed as one cell of a CSV row that spreadsheets and CSV readers take as that text:
// quoted (RFC 4180, a quote doubled) when it holds a comma, a semicolon (the separator of
// spreadsheets in decimal-comma languages) or a quote, and with a ' in front, inside the quotes,
// when it starts like a formula (=, +, -, @, after spaces or not), which spreadsheets then show as
// text; anything else as it is. In a "#" line the participant stays in the key's cell ("# participant:
// P 07") unless it holds one of those separators; then the cell after the key's holds it this way
// ("# participant:,\"Anna, Jo\"").
std::string spreadsheet_safe_field(std::string_view text);

// What went wrong with a data file, in words for a lab assistant: the file or folder, the reason,
// and what can be done about it when that is clear.
class DataFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The "#" line for options changed during a run, in force from trial `from_trial` on: every option
// the header names whose value differs, with its new value ("# options_from_trial: 5;
// delay_for_stimulus_showup_start=500; stimulus_color=#FF0000"); empty when none differs.
std::string data_file_options_note(const Options& before, const Options& now, int from_trial);

// The "#" line for a trial the program abandoned before trial `before_trial` would have been
// recorded, and why ("# abandoned_before_trial: 3; the display never reported the disc on the
// screen").
std::string data_file_abandoned_note(int before_trial, const std::string& why);

// The whole file of a run: the header, then the rows of `trials` with each of `notes` before the
// first row it comes before (notes before no row so far go last), in the order given.
std::string data_file_text(const DataFileHeader& header, std::span<const Trial> trials,
                           std::span<const DataFileNote> notes);

// Writes a run's data file as the run goes. Every row is on the disk when append returns.
class DataFileWriter {
  public:
    // Makes `folder` and its parents when they are missing and creates a new file `file_name` in it
    // holding the header and the rows of `trials`, with `notes` between them (a run written again
    // holds the trials so far). An
    // existing file is never written to: when the name is taken (by a file, a folder or anything
    // else), "-2", "-3", ... goes before ".csv". Throws DataFileError; a file it created is removed
    // again then.
    DataFileWriter(const std::string& folder, const std::string& file_name, const DataFileHeader& header,
                   std::span<const Trial> trials = {}, std::span<const DataFileNote> notes = {});
    ~DataFileWriter();
    DataFileWriter(const DataFileWriter&) = delete;
    DataFileWriter& operator=(const DataFileWriter&) = delete;

    // The path of the file written: the folder, a slash, the name chosen.
    [[nodiscard]] const std::string& path() const { return path_; }
    // Whether the file written is still the one at path(): false once it was deleted (its folder
    // with it, or only its name), moved away, or another file took its path. The rows then go into
    // a file nobody can find. A path that cannot be looked at for another reason (a folder that may
    // not be searched) counts as still there.
    [[nodiscard]] bool still_at_path() const;

    // Adds the trial's row and waits until it is on the disk. Throws DataFileError when it cannot;
    // the file then holds the rows before it, whole, and the writer takes no more rows: a later
    // append throws std::logic_error (a run that lost a row does not go on in its file).
    void append(const Trial& trial);
    // The same with a "#" line before the row, both on the disk together.
    void append(const Trial& trial, std::string_view note);
    // A "#" line alone (something happened between rows), on the disk when it returns; fails as
    // append does.
    void append_note(std::string_view note);
    // Replaces the file at path() by the whole run again (data_file_text), so that a reader sees
    // the file before or after and never a part: written beside it, synced, and renamed over it.
    // The writer goes on in the new file. Throws DataFileError when it cannot; the file is then as
    // it was and takes rows as before.
    void rewrite(const DataFileHeader& header, std::span<const Trial> trials,
                 std::span<const DataFileNote> notes);

    // Whether a write failed, after which the writer takes nothing more.
    [[nodiscard]] bool failed() const { return failed_; }

  private:
    // Writes the text after the whole rows and flushes it to the disk. Returns 0, or the error
    // number; a part of the text that got in is then cut off again, as far as the file lets it.
    int write_at_end(std::string_view text);

    std::string path_;
    int fd_ = -1;
    dev_t device_ = 0;  // the file created, to tell it from another at its path
    ino_t inode_ = 0;
    off_t size_ = 0;       // the bytes of the header and the rows written whole
    bool failed_ = false;  // an append failed: a part of its row may be left after size_
};

}  // namespace velantis
