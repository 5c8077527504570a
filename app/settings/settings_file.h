// The settings file of a session: read once at start, written back at close
// with only what differs from what it says, keeping its comments, other
// sections and key order. Display-free.
#pragma once

#include <optional>
#include <string>

#include "app/run/options.h"

namespace velantis {

class SettingsFile {
  public:
    explicit SettingsFile(std::string path) : path_(std::move(path)) {}

    [[nodiscard]] const std::string& path() const { return path_; }

    // The options the file holds; the defaults for a missing file. A file
    // that is there but cannot be read gives the defaults too, and is left as
    // it is at close.
    Options load();

    // Writes the options in force that differ from the file, replacing it in
    // one step. A number out of the file's range is put back to its default,
    // in `in_force` too. Throws std::runtime_error, in words for the user,
    // when the file cannot be read or written.
    void save(Options& in_force) const;

  private:
    std::string path_;
    std::optional<std::string> unreadable_reason_;  // why the file could not be read at start
};

}  // namespace velantis
