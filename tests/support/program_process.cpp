/*
 * Runs a copied program as a child process inside a temporary tree and reports how it ended. The
 * constructor builds the tree and points the child's home variables into it; start() then merges
 * the environment, forks and sends the output to the log. From there pid_ and exit_status_
 * together hold the state: a positive pid_ without an exit_status_ is a child not yet collected
 * with waitpid. running() and wait_for_exit() collect it and record the status, and the destructor
 * ends a child still left before it deletes the tree.
 */
#include "tests/support/program_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/monotonic_clock.h"

namespace velantis::testing {

namespace {

namespace fs = std::filesystem;

std::string read_whole_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("Cannot open " + path.string() + " for reading");
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// exit(3) gives 3, while a death by SIGKILL, signal 9, gives 128 + 9 = 137.
int status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// This process's environment with `changes` set over it, as execve takes it.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The '=' right after the name keeps longer names apart: a change to HOME drops
        // "HOME=/root" but leaves "HOMEPAGE=x". Dropping the inherited entry matters because a
        // lookup would otherwise meet two entries of one name.
        const bool changed = std::any_of(changes.begin(), changes.end(), [&text](const auto& change) {
            return text.size() > change.first.size() && text.substr(0, change.first.size()) == change.first &&
                   text[change.first.size()] == '=';
        });
        if (!changed) entries.emplace_back(text);
    }
    for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace

ProgramProcess::ProgramProcess(const fs::path& program, const std::string& subfolder) {
    if (!fs::is_regular_file(program)) throw std::runtime_error("No program file at " + program.string());
    std::string pattern = (fs::temp_directory_path() / "velantis-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("Cannot create a temporary folder: " + std::string(std::strerror(errno)));
    }
    // mkdtemp has replaced the X's inside the string itself, so the real path is known only now.
    root_ = pattern;
    // A constructor that throws gets no destructor call, so the folder has to be removed here.
    try {
        // The program gets a folder of its own, so that every file in it is the program's.
        folder_ = root_ / (subfolder.empty() ? std::string("program") : subfolder);
        fs::create_directories(folder_);
        fs::copy_file(program, program_path());
        fs::permissions(program_path(), fs::perms::owner_all, fs::perm_options::add);
        // A home of its own too: the data files of its runs go there, never
        // into the home of whoever drives it.
        const fs::path home = root_ / "home";
        fs::create_directories(home);
        set_environment("HOME", home.string());
        set_environment("XDG_CONFIG_HOME", (home / ".config").string());
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        throw;
    }
}

ProgramProcess::~ProgramProcess() {
    // Once a child is collected, its pid may belong to another process, so only an uncollected one
    // is signalled.
    if (pid_ > 0 && !exit_status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void ProgramProcess::write_settings(std::string_view content) const {
    std::ofstream file(settings_path(), std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushing here brings a failed write to light; the stream's destructor would swallow it.
    if (!file.flush()) throw std::runtime_error("Cannot write " + settings_path().string());
}

std::optional<std::string> ProgramProcess::read_settings() const {
    if (!fs::exists(settings_path())) return std::nullopt;
    return read_whole_file(settings_path());
}

std::string ProgramProcess::log() const {
    const fs::path path = root_ / "program.log";
    return fs::exists(path) ? read_whole_file(path) : std::string();
}

void ProgramProcess::fail_with_log(const std::string& what) const {
    throw std::runtime_error(what + "\n--- program output ---\n" + log());
}

void ProgramProcess::set_environment(const std::string& name, const std::string& value) {
    // With the name "A=B" and the value "c" the entry would be "A=B=c", which reads as A set to
    // "B=c".
    if (name.empty() || name.find('=') != std::string::npos) {
        throw std::invalid_argument("Not a name of an environment variable: \"" + name + "\"");
    }
    const auto same = [&name](const auto& entry) { return entry.first == name; };
    // The last call for a name wins, and each name stays in the list once.
    environment_.erase(std::remove_if(environment_.begin(), environment_.end(), same), environment_.end());
    environment_.emplace_back(name, value);
}

void ProgramProcess::start() {
    // This looks at the recorded state only: a child that has ended counts as running until
    // running() or wait_for_exit() has collected it.
    if (pid_ > 0 && !exit_status_) throw std::runtime_error("The program is already running");
    const std::string program = program_path().string();
    // Made before the fork: the child only calls what is safe between fork and exec.
    std::vector<std::string> environment = environment_with(environment_);
    std::vector<char*> envp;
    // These pointers lead into the strings of `environment`, which must stay unchanged until the
    // exec.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string log_path = (root_ / "program.log").string();
    // Each start empties the log. O_CLOEXEC closes this descriptor at the exec, while the copies
    // made by dup2 stay open as the program's output.
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) throw std::runtime_error("Cannot create " + log_path + ": " + std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(log_fd);
        throw std::runtime_error(std::string("Cannot start the program: ") + std::strerror(errno));
    }
    if (pid == 0) {
        ::dup2(log_fd, STDOUT_FILENO);
        ::dup2(log_fd, STDERR_FILENO);
        // _exit skips the exit handlers and stream buffers copied from the parent. A failure in
        // the child reaches the caller as exit status 126 (no chdir) or 127 (no exec), not as an
        // exception from start().
        if (::chdir("/") != 0) ::_exit(126);
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(log_fd);
    pid_ = pid;
    exit_status_.reset();
}

bool ProgramProcess::running() {
    if (pid_ <= 0 || exit_status_) return false;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs. A child can be collected only
    // once, hence the stored status.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = status_of(status);
        return false;
    }
    return true;
}

int ProgramProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) throw std::runtime_error("The program was never started");
    // The condition collects the child through running(), so exit_status_ is set once it holds.
    // After an earlier end it holds at once and the same status is returned again.
    if (!poll_until([this] { return !running(); }, timeout, std::chrono::milliseconds(5))) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Recorded before the throw, so that the destructor does not signal this pid again.
        exit_status_ = status_of(status);
        fail_with_log("The program did not end within " + std::to_string(timeout.count()) +
                      " ms and was killed");
    }
    return *exit_status_;
}

}  // namespace velantis::testing
