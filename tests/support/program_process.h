// A copy of the built program in a folder of its own (with a home folder of its
// own beside it), started as a process of its own: its settings file lies
// beside it, and its standard output and error go to a log file outside that
// folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velantis::testing {

class ProgramProcess {
  public:
    // Copies `program`, as a file named "velantis", into a folder named `subfolder` ("program"
    // when empty) inside a fresh temporary folder.
    explicit ProgramProcess(const std::filesystem::path& program, const std::string& subfolder = {});
    // Kills the program if it still runs and removes the temporary folder.
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path program_path() const { return folder_ / "velantis"; }
    std::filesystem::path settings_path() const { return folder_ / "velantis.ini"; }
    void write_settings(std::string_view content) const;
    // The settings file's bytes; none when there is no such file.
    std::optional<std::string> read_settings() const;
    // What the program wrote to its standard output and error since it was last started.
    std::string log() const;

    // A variable of the program's environment from its next start on, set over the one this process
    // passes on (the rest of the environment is this process's).
    void set_environment(const std::string& name, const std::string& value);

    // Starts the program with no arguments, working in "/" so that it can only find its settings
    // beside its program file. Throws when it already runs or cannot be started.
    void start();
    bool running();
    pid_t pid() const { return pid_; }
    // Waits for the program to end and returns its exit status (128 + the signal when a signal
    // ended it). When it does not end within `timeout` it is killed and std::runtime_error is
    // thrown with its log.
    int wait_for_exit(std::chrono::milliseconds timeout);
    // Throws std::runtime_error with `what` and the program's log.
    [[noreturn]] void fail_with_log(const std::string& what) const;

  private:
    std::filesystem::path root_;    // the temporary folder, removed at the end
    std::filesystem::path folder_;  // where the program copy lies, inside root_
    std::vector<std::pair<std::string, std::string>> environment_;  // set over the inherited one
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
};

}  // namespace velantis::testing
