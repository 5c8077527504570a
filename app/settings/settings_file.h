// The settings file of a session: read once at start, written back at close
// with only what differs from what it says, keeping its comments, other
// sections and key order. Display-free.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/run/options.h"
#include "platform/ini_document.h"
#include "platform/text_file.h"

namespace velantis {

class SettingsFile {
  public:
    // `starting_path`: a file, such as a lab's file beside the program, whose
    // options a session starts from while there is no file at `path`; the
    // first close that changes something writes its text, with the changes,
    // to `path`. It is never written.
    explicit SettingsFile(std::string path, std::string starting_path = {})
        : path_(std::move(path)), starting_path_(std::move(starting_path)) {}

    [[nodiscard]] const std::string& path() const { return path_; }
    // The path as people read it (see display_name.h).
    [[nodiscard]] std::string shown_path() const;

    // The options the file holds; the defaults for a missing file. A file
    // that is there but cannot be read gives the defaults too, and is left as
    // it is at close.
    Options load();
    // What the load found wrong, each in words for a lab assistant: which
    // file, why, and what the program does instead. Said once, at start.
    [[nodiscard]] const std::vector<std::string>& load_notices() const { return notices_; }

    // Writes the options this session changed (and what the file held out of
    // range or missing, unless another session has written those keys since)
    // onto the file as it is now, replacing it in one step and making its
    // folder when there is none. A number out of the file's range is put back to its default,
    // in `in_force` too. A file that could not be read at start is left as it
    // is without a word (the start said so). Throws std::runtime_error, in
    // words for the user, when the file cannot be read or written now, or is
    // read-only (no write permission for anyone: it is left as it is).
    void save(Options& in_force) const;

  private:
    // The file as it is now, or the starting file while there is none.
    [[nodiscard]] FileReadResult read_current() const;

    std::string path_;
    std::string starting_path_;
    // What the file held when the session read it, and the options it gave.
    IniDocument at_start_;
    Options loaded_;
    bool unreadable_at_start_ = false;
    std::vector<std::string> notices_;
};

}  // namespace velantis
