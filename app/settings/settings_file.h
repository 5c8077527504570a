// The settings file of a session: read once at start, written back at close
// with only what differs from what it says, keeping its comments, other
// sections and key order. Display-free.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/run/options.h"
#include "platform/text/ini_document.h"
#include "platform/text/text_file.h"

namespace velantis {

class SettingsFile {
  public:
    // `lab_path`: the lab's file (see settings_files), whose options a
    // session takes for every option the file at `path` does not set. It is
    // never written; the file at `path` only ever gets the options a session
    // changed.
    explicit SettingsFile(std::string path, std::string lab_path = {})
        : path_(std::move(path)), lab_path_(std::move(lab_path)) {}

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] const std::string& lab_path() const { return lab_path_; }
    // The paths as people read them (see utf8_repair.h).
    [[nodiscard]] std::string shown_path() const;
    [[nodiscard]] std::string shown_lab_path() const;

    // The options the file holds, the lab's for every option it does not
    // set, and the defaults for what neither sets. A file that is there but
    // cannot be read sets nothing; the session's own file is then left as it
    // is at close.
    Options load();
    // What the load found wrong, each in words for a lab assistant: which
    // file, why, and what the program does instead. Said once, at start.
    [[nodiscard]] const std::vector<std::string>& load_notices() const { return notices_; }

    // Writes the options this session changed (and what the file held out of
    // range, unless another session has written those keys since) onto the
    // file as it is now, replacing it in one step and making its folder when
    // there is none. A close that changed nothing writes nothing. A number out
    // of the file's range is put back to its default, in `in_force` too. A
    // file that could not be read at start is left as it is without a word
    // (the start said so). Throws std::runtime_error, in words for the user,
    // when the file cannot be read or written now, or is read-only (no write
    // permission for anyone: it is left as it is).
    void save(Options& in_force) const;

  private:
    // Whether the value of `key` in force came from the session's own file
    // (or could have: there is no lab's file).
    [[nodiscard]] bool own_file_gives(const char* key) const;
    // The file a notice on `key` names, "the settings file ..." (the
    // session's own, when it holds the key) or "the lab's settings file ...".
    [[nodiscard]] std::string source_of(const char* key) const;
    // What becomes of that file's line on `key`, for a notice: `change` is
    // what the user does on the Options page ("pick a colour").
    [[nodiscard]] std::string line_kept(const char* key, const std::string& change) const;

    std::string path_;
    std::string lab_path_;
    // What the session's own file held when the session read it, the lab's
    // file with that on top, and the options the two gave.
    IniDocument own_at_start_;
    IniDocument at_start_;
    Options loaded_;
    bool unreadable_at_start_ = false;
    std::vector<std::string> notices_;
};

}  // namespace velantis
