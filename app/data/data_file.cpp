/*
 * Turns a run into CSV text and keeps that text in a file. data_file_text puts the "#" header
 * lines, the rows and the notes together; DataFileWriter creates a file under a free name with
 * that text, then adds rows and notes at its end or replaces the whole file through rewrite.
 * Additions go through write_at_end, where size_ is the length known to be written whole. Once
 * failed_ is set, the writer refuses further writes. The device and inode, taken anew with each
 * new file, let still_at_path tell whether the path still leads to the writer's file.
 */
#include "app/data/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/data/clipboard_text.h"
#include "app/settings/settings_keys.h"
#include "platform/color/hsl.h"
#include "platform/text/number_format.h"
#include "platform/text/text_file.h"
#include "platform/text/utf8_repair.h"

namespace velantis {

namespace {

// A name taken this many times over is not tried further.
constexpr int kMaxNameCopies = 9999;

// In UTF-8 each byte after a character's first has the form 10xxxxxx.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The ranges are spelled out so that the locale has no say; a slash or a dot is not among them, so
// a participant's name cannot lead to another folder.
bool kept_in_file_name(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '_';
}

// "Zoë/1" becomes "Zo__1": the two bytes of "ë" give one "_", because the second is skipped as a
// continuation.
std::string participant_part(const std::string& participant) {
    // After utf8_repaired every byte that is no UTF-8 stands as a character of its own (U+FFFD), so
    // counting the bytes that start a character counts what a person sees as characters.
    const std::string text = utf8_repaired(participant);
    std::string part;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (is_continuation(byte)) continue;
        // The part holds one ASCII byte per character, so its size is also the number of
        // characters taken so far.
        if (part.size() == kMaxParticipantNameLength) break;
        part += kept_in_file_name(byte) ? ch : '_';
    }
    return part;
}

// The text on one "#" line: valid UTF-8, no line break, no control character. U+0085, U+2028 and
// U+2029 are line breaks for some readers, so they go too.
std::string one_line(const std::string& text) {
    // Repaired first, because the checks below rely on whole UTF-8 sequences.
    const std::string valid = utf8_repaired(text);
    std::string line;
    line.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        if (byte < 0x20 || byte == 0x7F) {
            line += ' ';
        } else if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
            line += ' ';  // U+0080 to U+009F
            // The second byte is skipped too; left in, it would be a stray continuation byte in
            // the line.
            i += 1;
        } else if (valid.compare(i, 3, "\xE2\x80\xA8") == 0 || valid.compare(i, 3, "\xE2\x80\xA9") == 0) {
            line += ' ';
            // With the loop's own step this passes all three bytes of the separator.
            i += 2;
        } else {
            line += valid[i];
        }
    }
    return line;
}

// Whether a spreadsheet would take `text`, at the start of a cell of its own,
// for a formula.
bool starts_like_a_formula(std::string_view text) {
    // Leading spaces are passed over, so "  =1+2" counts as a formula; a text of spaces alone, or
    // an empty one, does not.
    const std::size_t first = text.find_first_not_of(' ');
    return first != std::string_view::npos &&
           std::string_view("=+-@").find(text[first]) != std::string_view::npos;
}

}  // namespace

// Leaves a harmless text bare and quotes the rest. a,b becomes "a,b"; -5 becomes "'-5", where the
// apostrophe makes it text; say "x" becomes "say ""x""", each inner quote doubled.
std::string spreadsheet_safe_field(std::string_view text) {
    // The semicolon counts too, since spreadsheets in some locales split cells at it.
    const bool quote = text.find_first_of(",;\"") != std::string_view::npos;
    const bool neutralise = starts_like_a_formula(text);
    if (!quote && !neutralise) return std::string(text);
    std::string field = neutralise ? "\"'" : "\"";
    for (const char ch : text) {
        if (ch == '"') field += '"';
        field += ch;
    }
    return field + '"';
}

namespace {

// A "#" line holding text a person typed: the text follows the key in the
// key's own cell (which starts with "#", so nothing in it is a formula) while
// it holds nothing a spreadsheet splits cells at; otherwise it stands quoted
// in a cell of its own after the key's, as text.
void add_typed_line(std::string& text, std::string_view key, const std::string& value) {
    // Made one line before the separators are looked for, so the test sees exactly what is
    // written. A participant "Lee, A" gives: # participant:,"Lee, A"
    const std::string line = one_line(value);
    text += "# ";
    text += key;
    if (line.find_first_of(",;\"") == std::string::npos) {
        text += ": ";
        text += line;
    } else {
        text += ":,";
        text += spreadsheet_safe_field(line);
    }
    text += '\n';
}

// The value passes through one_line, because a line break in it would start a line without "#",
// which a reader would take for data.
void add_line(std::string& text, std::string_view key, const std::string& value) {
    text += "# ";
    text += key;
    text += ": ";
    text += one_line(value);
    text += '\n';
}

std::string switch_text(bool on) { return on ? "1" : "0"; }

// A rate of zero, a negative one, NaN or infinity counts as unknown, which also keeps it out of
// the division in disc_centre_scanout_ms.
bool rate_makes_sense(const DisplayFacts& display) {
    return std::isfinite(display.refresh_hz) && display.refresh_hz > 0;
}

bool size_makes_sense(const DisplayFacts& display) {
    return display.screen_width > 0 && display.screen_height > 0;
}

// Rows count from 0, so on a screen 1080 high the last valid row is 1079. The size is checked
// first, which makes the height safe to divide by.
bool row_makes_sense(const DisplayFacts& display) {
    return size_makes_sense(display) && display.disc_centre_row >= 0 &&
           display.disc_centre_row < display.screen_height;
}

// A fact that makes no sense leaves its line out, so a missing key means unknown and no
// placeholder number gets into the file.
void add_display_lines(std::string& text, const DisplayFacts& display) {
    if (rate_makes_sense(display)) add_line(text, "refresh_hz", format_fixed(display.refresh_hz, 1));
    if (size_makes_sense(display)) {
        add_line(text, "screen_size_px",
                 std::to_string(display.screen_width) + "x" + std::to_string(display.screen_height));
    }
    if (row_makes_sense(display)) {
        add_line(text, "disc_centre_row_px", std::to_string(display.disc_centre_row));
    }
    if (const std::optional<double> offset = disc_centre_scanout_ms(display)) {
        // Formatted once and used in both lines, so the note cannot name a different number from
        // the key.
        const std::string ms = format_time(*offset);
        add_line(text, "disc_centre_scanout_ms", ms);
        add_line(text, "onset_note",
                 "The recorded onset is the start of the refresh's scan-out (the display's report of that "
                 "refresh); a raster display scanning from the top down lights the disc's centre about " +
                     ms + " ms later, plus the panel's own delay, and this offset is not added to any time.");
    }
}

std::string reason_of(int error) { return std::strerror(error); }

// Each advice begins with a space, because fail puts it straight after the full stop of the
// reason.
std::string advice_for(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return " Check that you may write in that folder and that its disk is not read-only.";
        case ENOSPC:
        case EDQUOT:
            return " Free some space on that disk.";
        default:
            return "";
    }
}

// The message reads "what: reason." and then the advice and `after`, which brings its own leading
// space. It is repaired as a whole, because a path may hold bytes that are not UTF-8.
[[noreturn]] void fail(const std::string& what, int error, const std::string& after = "") {
    throw DataFileError(utf8_repaired(what + ": " + reason_of(error) + "." + advice_for(error) + after));
}

}  // namespace

// Participant "AB 1" starting on 23 June 2021 at 09:05:07 gives
// "velantis-AB_1-20210623-090507.csv"; without a participant the part and its hyphen are both left
// out.
std::string data_file_name(const std::string& participant, const std::tm& local_start) {
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local_start.tm_year + 1900,
                  local_start.tm_mon + 1, local_start.tm_mday, local_start.tm_hour, local_start.tm_min,
                  local_start.tm_sec);
    const std::string part = participant_part(participant);
    return "velantis-" + (part.empty() ? std::string() : part + "-") + stamp + ".csv";
}

// The sign is written apart from the digits, since dividing a negative offset would put a minus on
// the minutes too. An offset of -12600 seconds gives 12600 / 3600 = 3 and 1800 / 60 = 30, so
// "-03:30".
std::string iso8601(const std::tm& local, long utc_offset_seconds) {
    const long offset = std::labs(utc_offset_seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  utc_offset_seconds < 0 ? '-' : '+', offset / 3600, offset % 3600 / 60);
    return text;
}

std::string iso8601_local(std::time_t moment) {
    std::tm local{};
    if (::localtime_r(&moment, &local) == nullptr) {
        throw std::runtime_error("Cannot convert the time " + std::to_string(moment) + " to the local time");
    }
    // tm_gmtoff is the offset in force at that moment, summer time included, not the zone's offset
    // of today.
    return iso8601(local, local.tm_gmtoff);
}

// The share of one refresh that passes before the scan reaches the disc's centre. At 60 Hz, row
// 540 of 1080 is half of 16.667 ms, so 8.333. Nothing is returned unless the rate, the size and
// the row all make sense.
std::optional<double> disc_centre_scanout_ms(const DisplayFacts& display) {
    if (!rate_makes_sense(display) || !row_makes_sense(display)) return std::nullopt;
    const long double interval_ms = 1000.0L / display.refresh_hz;
    return round_to_three_decimals(interval_ms * display.disc_centre_row / display.screen_height);
}

// The option keys are the constants data_file_options_note uses as well, so a later change can be
// matched to the line here. The column titles must stay last: rows are put straight after this
// text.
std::string data_file_header(const DataFileHeader& header) {
    const Options& options = header.options;
    std::string text;
    add_line(text, "program", header.program);
    add_line(text, "started", header.started_at);
    add_typed_line(text, "participant", header.participant);
    add_line(text, kKeyTrialCount, std::to_string(options.trial_count));
    add_line(text, kKeyDelayStart, std::to_string(options.delay_from_ms));
    add_line(text, kKeyDelayEnd, std::to_string(options.delay_to_ms));
    add_line(text, kKeyShowInstructions, switch_text(options.show_instructions));
    add_line(text, kKeyShowFixationPoint, switch_text(options.show_fixation_point));
    add_line(text, kKeyAutoViewDataTable, switch_text(options.auto_view_data_table));
    add_line(text, kKeyShowVirtualButtons, switch_text(options.show_virtual_buttons));
    add_line(text, kKeyStimulusColor, hex_text(options.stimulus_color));
    add_line(text, "timing", header.timing);
    // Absent display facts or button facts leave out their lines entirely.
    if (header.display) add_display_lines(text, *header.display);
    if (header.button_times) {
        add_line(text, "button_times", button_time_method_key(header.button_times->method));
        if (header.button_times->bound_us) {
            // The bound is held in microseconds and written in milliseconds: 250 becomes 0.25.
            add_line(text, "button_time_bound_ms",
                     format_time(static_cast<double>(*header.button_times->bound_us) / 1000.0));
        }
    }
    text += kDataFileColumns;
    text += '\n';
    return text;
}

// Writes ten fields, whose order must match the titles in kDataFileColumns. The first three come
// from row_of, so the file shows the same texts as the data table.
std::string data_file_row(const Trial& trial) {
    const DataRow shown = row_of(trial);
    // Without a refresh report this cell and the presentation cell stay empty, which keeps
    // "unknown" apart from "0", not missed. The commas are still written, so the later columns
    // keep their places.
    const std::string refresh_missed = trial.refresh ? switch_text(trial.refresh->missed) : std::string();
    return shown.number + ',' + shown.visual + ',' + shown.second + ',' +
           std::to_string(trial.delay_drawn_ms) + ',' + format_time(trial.delay_actual_ms()) + ',' +
           refresh_missed + ',' + std::to_string(trial.early_releases_before) + ',' +
           std::to_string(trial.early_releases_seen) + ',' +
           (trial.refresh ? trial.refresh->presentation : std::string()) + ',' +
           std::to_string(trial.abandoned_before) + '\n';
}

std::string data_file_abandoned_note(int before_trial, const std::string& why) {
    std::string line;
    add_line(line, "abandoned_before_trial", std::to_string(before_trial) + "; " + why);
    return line;
}

// Puts each note before the first row whose number reaches the note's before_trial. One iterator
// runs through the notes, so they must come in ascending order: a later one placed first would
// hold back those behind it.
std::string data_file_text(const DataFileHeader& header, std::span<const Trial> trials,
                           std::span<const DataFileNote> notes) {
    std::string text = data_file_header(header);
    auto note = notes.begin();
    for (const Trial& trial : trials) {
        // With trials 1 to 3 and notes for 2 and 5, the first note stands before row 2 and the
        // other waits for the loop after the rows.
        for (; note != notes.end() && note->before_trial <= trial.number; ++note) text += note->line;
        text += data_file_row(trial);
    }
    for (; note != notes.end(); ++note) text += note->line;
    return text;
}

// Lists only the options that differ, with their new values; the old ones can be read from the
// header or an earlier note. A trial count going from 20 to 30 at trial 6 gives "6; ", the key and
// "=30". Without a difference the result is empty, not a bare "#" line.
std::string data_file_options_note(const Options& before, const Options& now, int from_trial) {
    std::string changed;
    // Compares the texts as they would be written, so a difference the file could not show makes
    // no note.
    const auto note = [&changed](std::string_view key, const std::string& was, const std::string& is) {
        if (was == is) return;
        changed += "; ";
        changed += key;
        changed += '=';
        changed += is;
    };
    note(kKeyTrialCount, std::to_string(before.trial_count), std::to_string(now.trial_count));
    note(kKeyDelayStart, std::to_string(before.delay_from_ms), std::to_string(now.delay_from_ms));
    note(kKeyDelayEnd, std::to_string(before.delay_to_ms), std::to_string(now.delay_to_ms));
    note(kKeyShowInstructions, switch_text(before.show_instructions), switch_text(now.show_instructions));
    note(kKeyShowFixationPoint, switch_text(before.show_fixation_point),
         switch_text(now.show_fixation_point));
    note(kKeyAutoViewDataTable, switch_text(before.auto_view_data_table),
         switch_text(now.auto_view_data_table));
    note(kKeyShowVirtualButtons, switch_text(before.show_virtual_buttons),
         switch_text(now.show_virtual_buttons));
    note(kKeyStimulusColor, hex_text(before.stimulus_color), hex_text(now.stimulus_color));
    if (changed.empty()) return {};
    std::string line;
    add_line(line, "options_from_trial", std::to_string(from_trial) + changed);
    return line;
}

// Creates the file and writes the run so far in one go. A throw from here leaves no object, so the
// destructor will not run and the constructor has to close the descriptor itself.
DataFileWriter::DataFileWriter(const std::string& folder, const std::string& file_name,
                               const DataFileHeader& header, std::span<const Trial> trials,
                               std::span<const DataFileNote> notes) {
    const std::string where = folder.empty() ? "." : folder;
    if (const int error = make_private_folder(where)) {
        fail("Cannot make the folder " + where + " for the data file", error);
    }

    const std::string_view extension = ".csv";
    // The name must be longer than the extension, so a file called just ".csv" keeps that as its
    // stem and a copy becomes ".csv-2".
    const bool has_extension = file_name.size() > extension.size() && file_name.ends_with(extension);
    const std::string stem =
        (where.ends_with('/') ? where : where + "/") +
        (has_extension ? file_name.substr(0, file_name.size() - extension.size()) : file_name);
    const std::string suffix = has_extension ? std::string(extension) : std::string();
    // A run is personal data: no other account reads it unless the folder is shared with a group.
    const mode_t file_mode = personal_file_mode_in(where);
    // Tries "run.csv", then "run-2.csv" and so on up to "run-9999.csv", until an open succeeds.
    for (int copy = 1; fd_ < 0; ++copy) {
        if (copy > kMaxNameCopies) {
            throw DataFileError(utf8_repaired("Cannot create the data file " + stem + suffix + ": it and " +
                                              "the names up to " + stem + "-" +
                                              std::to_string(kMaxNameCopies) + suffix +
                                              " are all taken. Move old data files elsewhere."));
        }
        // Built up in place: GCC 12 at -O3 warns (wrongly) of overlapping copies in the one-line sum.
        std::string candidate = stem;
        if (copy > 1) candidate.append("-").append(std::to_string(copy));
        candidate += suffix;
        // O_EXCL makes the check and the creation one step: an existing file is never opened, even
        // if another program takes the name at the same moment. O_CLOEXEC keeps the descriptor
        // from programs started later.
        fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, file_mode);
        if (fd_ >= 0) {
            path_ = candidate;
        } else if (errno != EEXIST) {
            // Only a taken name is worth another try; a full disk or a missing permission would
            // fail for the next name as well.
            fail("Cannot create the data file " + candidate, errno);
        }
    }

    const std::string text = data_file_text(header, trials, notes);
    struct stat status {};
    // The identity is taken first and the text written only if that worked; either way `error`
    // holds an errno value, with 0 for success.
    const int error = ::fstat(fd_, &status) != 0 ? errno : write_at_end(text);
    if (error != 0) {
        ::close(fd_);
        // The half-made file is removed as well, so a failed start does not leave a file that
        // looks like a run.
        fd_ = -1;
        ::unlink(path_.c_str());
        fail("Cannot write the data file " + path_, error);
    }
    // Device and inode together name the file itself, whatever its path becomes.
    device_ = status.st_dev;
    inode_ = status.st_ino;
    // The fsync in write_at_end need not cover the file's new name, which is an entry of the
    // folder.
    sync_folder(where);
}

DataFileWriter::~DataFileWriter() {
    if (fd_ >= 0) ::close(fd_);
}

// The open descriptor keeps the inode in use even after the file is deleted, so its number cannot
// pass to a new file and the comparison at the end holds.
bool DataFileWriter::still_at_path() const {
    struct stat status {};
    // No links left means the file was deleted and lives on only through this descriptor; rows
    // added now would vanish when it closes.
    if (::fstat(fd_, &status) == 0 && status.st_nlink == 0) return false;
    // Only a missing file or folder counts as gone. Another error, such as a folder that may not
    // be searched, proves nothing, so the file is taken to be there.
    if (::stat(path_.c_str(), &status) != 0) return errno != ENOENT && errno != ENOTDIR;
    return status.st_dev == device_ && status.st_ino == inode_;
}

void DataFileWriter::append(const Trial& trial) { append(trial, {}); }

// The note and the row go in as one text, so a failure takes both back and no note is left
// standing before a row that was not written.
void DataFileWriter::append(const Trial& trial, std::string_view note) {
    // Using a failed writer again is a mistake of the caller, hence logic_error and not the
    // DataFileError of a disk problem.
    if (failed_) throw std::logic_error("A data file writer whose append failed takes no more rows");
    if (const int error = write_at_end(std::string(note) + data_file_row(trial))) {
        failed_ = true;
        fail("Cannot write trial " + std::to_string(trial.number) + " to the data file " + path_, error,
             " The trials before it are in the file.");
    }
}

// For a note without a row; a failure ends the writer just as a failed append does.
void DataFileWriter::append_note(std::string_view note) {
    if (failed_) throw std::logic_error("A data file writer whose append failed takes no more rows");
    if (const int error = write_at_end(note)) {
        failed_ = true;
        fail("Cannot write to the data file " + path_, error, " The trials before are in the file.");
    }
}

// Replaces the whole file, as when the header has to change, then moves the writer over to the new
// one. The two ways to fail differ: before the replacement the writer stays usable, after it the
// writer is finished.
void DataFileWriter::rewrite(const DataFileHeader& header, std::span<const Trial> trials,
                             std::span<const DataFileNote> notes) {
    if (failed_) throw std::logic_error("A data file writer whose append failed takes no more rows");
    const std::string text = data_file_text(header, trials, notes);
    try {
        write_file_atomically(path_, text);
    } catch (const std::runtime_error& error) {
        // failed_ stays false here: the descriptor and size_ still belong to the old file, so rows
        // can go on being added.
        throw DataFileError(utf8_repaired(std::string(error.what()) + " The file holds the run as before."));
    }
    // The file at the path is the new one now (the old one, still open, is no longer there).
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        // Kept before the close below, which may change errno.
        const int error = errno;
        if (fd >= 0) ::close(fd);
        // fd_ still leads to the replaced file, which has no name at this path any more; rows
        // added through it would be lost without an error.
        failed_ = true;
        fail("Cannot open the data file " + path_ + " again", error, " The trials so far are in the file.");
    }
    ::close(fd_);
    // The new identity must be stored with the descriptor, or still_at_path would compare the path
    // with the old file and report it gone.
    fd_ = fd;
    device_ = status.st_dev;
    inode_ = status.st_ino;
    // The next append starts right after the text just written.
    size_ = static_cast<off_t>(text.size());
}

// Returns 0 or an errno value and leaves the message to the caller, who knows what was being
// written. size_ moves only on success.
int DataFileWriter::write_at_end(std::string_view text) {
    // A part of the text that got in is cut off again, so that the file ends in whole rows. Should
    // even that fail, nothing more is written to the file: see append.
    const auto drop_tail = [this](int error) {
        // The result is ignored on purpose: the caller is to hear the first error, which was
        // passed in by value before ftruncate could change errno.
        [[maybe_unused]] const int cut = ::ftruncate(fd_, size_);
        return error;
    };
    std::size_t written = 0;
    while (written < text.size()) {
        // pwrite may take only a part. With size_ at 100 and 60 bytes to write, a first count of
        // 40 makes the next call write 20 bytes at 140. The position comes from size_, not from
        // the descriptor's own offset.
        const ssize_t count =
            ::pwrite(fd_, text.data() + written, text.size() - written, size_ + static_cast<off_t>(written));
        if (count < 0) {
            // A signal came before anything was written, so the same call is made again.
            if (errno == EINTR) continue;
            return drop_tail(errno);
        }
        written += static_cast<std::size_t>(count);
    }
    // A row that may not be on the disk is taken back, so that an append either stays or fails.
    if (::fsync(fd_) != 0) return drop_tail(errno);
    // Moved on only after fsync has succeeded, so a later failure cuts back to this length and
    // keeps these rows.
    size_ += static_cast<off_t>(written);
    return 0;
}

}  // namespace velantis
