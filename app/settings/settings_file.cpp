/*
 * Loads a session's options from its own settings file layered over an optional lab file, and at
 * close merges the session's changes back into the own file. load() keeps the own document, the
 * layered document and the resulting options as a baseline. save() measures the options in force
 * against that baseline and applies the difference to a fresh read of the file, so load() has to
 * run first. Messages show repaired paths, while file calls take the raw ones.
 */
#include "app/settings/settings_file.h"

#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <stdexcept>

#include "app/settings/settings_rules.h"
#include "platform/text/ini_document.h"
#include "platform/text/text_file.h"
#include "platform/text/utf8_repair.h"

namespace velantis {

std::string SettingsFile::shown_path() const { return utf8_repaired(path_); }

std::string SettingsFile::shown_lab_path() const { return utf8_repaired(lab_path_); }

// Asks only whether the own file has the key, usable or not. That is enough for the notices: an
// unusable own value gives way only to a usable lab value, which raises no notice.
bool SettingsFile::own_file_gives(const char* key) const {
    return own_at_start_.read_string(kSettingsSection, key) || lab_path_.empty();
}

std::string SettingsFile::source_of(const char* key) const {
    return own_file_gives(key) ? "the settings file " + shown_path()
                               : "the lab's settings file " + shown_lab_path();
}

std::string SettingsFile::line_kept(const char* key, const std::string& change) const {
    if (own_file_gives(key)) {
        return "the line stays as written unless you " + change + " on the Options page.";
    }
    return "the lab's file stays as it is, and if you " + change +
           " on the Options page, your own settings file keeps it.";
}

Options SettingsFile::load() {
    // What saves killed half-way left beside the file; a minute's grace for a
    // save under way in another instance.
    remove_stale_temporaries(path_, 60);
    notices_.clear();
    own_at_start_ = IniDocument();
    at_start_ = IniDocument();
    const FileReadResult own = read_text_file(path_);
    unreadable_at_start_ = own.status == FileReadResult::Status::Unreadable;
    if (!lab_path_.empty()) {
        const FileReadResult lab = read_text_file(lab_path_);
        if (lab.status == FileReadResult::Status::Unreadable) {
            notices_.push_back("The lab's settings file " + shown_lab_path() + " cannot be read (" +
                               utf8_repaired(lab.error) +
                               "). Velantis uses its default options in this session for every option "
                               "your own settings file " +
                               shown_path() + " does not set.");
        }
        at_start_ = IniDocument::parse(lab.content);
    }
    if (unreadable_at_start_) {
        notices_.push_back("The settings file " + shown_path() + " cannot be read (" +
                           utf8_repaired(own.error) + "). Velantis uses " +
                           (lab_path_.empty() ? "its default options" : "the lab's options") +
                           " in this session and leaves the file as it is.");
    }
    // Filled before the notices on single values below, because source_of and line_kept look here
    // to tell which file to name.
    own_at_start_ = IniDocument::parse(own.content);
    at_start_ = layered_settings(at_start_, own_at_start_);
    const IniDocument& document = at_start_;
    if (const std::optional<std::string> colour = unreadable_color_text(document)) {
        notices_.push_back("The stimulus colour \"" + utf8_repaired(*colour) + "\" in " +
                           source_of(kKeyStimulusColor) +
                           " is not a colour Velantis knows. The disc is white in this session; " +
                           line_kept(kKeyStimulusColor, "pick a colour"));
    }
    for (const UnreadableSwitch& unreadable : unreadable_switches(document)) {
        notices_.push_back(
            "The value \"" + utf8_repaired(unreadable.text) + "\" of " + unreadable.key + " in " +
            source_of(unreadable.key.c_str()) +
            " is not one Velantis knows (1 or 0, true or false, yes or no, on or off). The option "
            "is " +
            (unreadable.used ? "on" : "off") + " in this session, as by default; " +
            line_kept(unreadable.key.c_str(), "change the option"));
    }
    // The baseline for save(): the caller gets a copy to change, and what differs from this one
    // counts as changed by the session.
    loaded_ = load_options(document);
    return loaded_;
}

void SettingsFile::save(Options& in_force) const {
    if (unreadable_at_start_) return;
    // Another session may have written the file since this one read it: only
    // what this session changed goes onto the file as it is now, and sessions
    // closing at once take turns.
    const auto merged = [&]() -> std::optional<IniDocument> {
        const FileReadResult file = read_text_file(path_);
        if (file.status == FileReadResult::Status::Unreadable) {
            throw std::runtime_error("Cannot read the settings file " + shown_path() + ": " +
                                     utf8_repaired(file.error));
        }
        IniDocument document = IniDocument::parse(file.content);
        if (!merge_session_changes(document, at_start_, own_at_start_, loaded_, in_force))
            return std::nullopt;
        return document;
    };
    // Taken before the file is read again and kept until the function returns, so that reading,
    // merging and writing form one turn.
    std::optional<FolderLock> lock(std::in_place, path_);
    std::optional<IniDocument> document = merged();
    // With nothing to write, the save ends before the read-only check and the folder step, so an
    // unchanged session raises no read-only error and creates no folder.
    if (!document) return;
    // A file made read-only (chmod 444) is meant to stay as it is, even for
    // a user whom the folder would let replace it.
    struct stat info {};
    // 0222 covers the write bits of owner, group and others: 0444 leaves 0 and is refused, 0644
    // leaves 0200 and goes on. Where no file exists yet, stat fails and the save goes on too.
    if (::stat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0) {
        throw std::runtime_error("The settings file " + shown_path() +
                                 " is read-only: Velantis leaves it as it is.");
    }
    if (!lock->held()) {
        // The user's own settings folder is made at the first close that
        // writes, open to the user alone, as desktops make theirs.
        if (const int error = make_folders(folder_of(path_), 0700)) {
            throw std::runtime_error("Cannot make the folder " + utf8_repaired(folder_of(path_)) +
                                     " for the settings file " + shown_path() + ": " + std::strerror(error) +
                                     ".");
        }
        lock.reset();
        lock.emplace(path_);
        // Merged anew, since another session may have written the file before this second lock was
        // taken.
        document = merged();
        if (!document) return;
    }
    // The message is repaired like the others here, since it may quote the raw path.
    try {
        write_file_atomically(path_, document->text());
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(utf8_repaired(error.what()));
    }
}

}  // namespace velantis
