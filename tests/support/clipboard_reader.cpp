/*
 * Runs xclip with its standard output and standard error on two pipes and collects both until end
 * of file or the deadline. read_clipboard() starts the process, closes its own write ends, lets
 * read_both() gather the bytes, and then waits for the process on every path, so no zombie is
 * left. Only after that does it decide between returning the text and throwing, since the exit
 * status is known only then and the collected error output goes into the message.
 */
#include "tests/support/clipboard_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/monotonic_clock.h"

extern char** environ;

namespace velantis::testing {

namespace {

// How long one wait for xclip's output lasts when the caller has work to do in between.
constexpr int kSliceMs = 5;

// Owns both ends of one pipe. A closed end is set to -1, so closing it early and again in the
// destructor is harmless, and copying is deleted because two owners would close the same
// descriptor twice.
class Pipe {
  public:
    Pipe() {
        if (::pipe2(fds_.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("Cannot create a pipe: ") + std::strerror(errno));
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read() { close_fd(fds_[0]); }
    void close_write() { close_fd(fds_[1]); }

  private:
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    std::array<int, 2> fds_{-1, -1};
};

pid_t spawn_xclip(const Pipe& out, const Pipe& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptors made by dup2 do not inherit O_CLOEXEC, so xclip keeps its standard output
    // and error while the original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);
    std::array<char*, 5> argv{const_cast<char*>("xclip"), const_cast<char*>("-o"),
                              const_cast<char*>("-selection"), const_cast<char*>("clipboard"), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "xclip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error(std::string("Cannot run xclip (is it installed?): ") +
                                 std::strerror(spawned));
    }
    return pid;
}

// Reads both pipes until xclip has closed them; false when the deadline came first.
bool read_both(int out_fd, int err_fd, std::string& out, std::string& err, Micros deadline,
               const std::function<void()>& between_reads) {
    std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    std::array<std::string*, 2> into{&out, &err};
    std::array<char, 4096> buffer{};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const Micros left_ms = (deadline - now_us()) / 1000;
        if (left_ms <= 0) return false;
        // With a callback and 4000 ms left this waits at most 5 ms, with 3 ms left only 3; without
        // a callback it waits for all the time left.
        const int wait_ms = between_reads ? std::min<Micros>(left_ms, kSliceMs) : left_ms;
        const int ready = ::poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        // After an interrupted poll, ready is -1 and the loop is skipped, because revents may
        // still hold the previous round's values.
        for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[i].fd = -1;  // closed: poll leaves a negative descriptor alone
            } else {
                into[i]->append(buffer.data(), static_cast<std::size_t>(n));
            }
        }
        if (between_reads) between_reads();
    }
    return true;
}

}  // namespace

std::string read_clipboard(std::chrono::milliseconds timeout, const std::function<void()>& between_reads) {
    Pipe out;
    Pipe err;
    const pid_t pid = spawn_xclip(out, err);
    // Must come before reading: while this process holds a write end, the pipes never report end
    // of file and read_both() would run to the deadline.
    out.close_write();
    err.close_write();

    std::string text;
    std::string errors;
    bool complete = false;
    try {
        complete = read_both(out.read_end(), err.read_end(), text, errors, now_us() + timeout.count() * 1000,
                             between_reads);
    } catch (...) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw;
    }
    // Killed before the wait below, which would otherwise block for as long as xclip kept running.
    if (!complete) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!complete) {
        throw std::runtime_error("xclip did not finish reading the clipboard within " +
                                 std::to_string(timeout.count()) + " ms");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("xclip could not read the clipboard: " + errors);
    }
    return text;
}

}  // namespace velantis::testing
