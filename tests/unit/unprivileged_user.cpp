/*
 * Runs a callback under ordinary permission checks: directly for a normal user, or in a forked
 * child that gives up root first. The child's exit code says whether the callback finished, while
 * the pipe carries its text or the reason for failure.
 */
#include "tests/unit/unprivileged_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace velantis {

namespace {

// The user and group "nobody", whom root becomes to meet the permission bits.
constexpr uid_t kUnprivilegedUser = 65534;
constexpr gid_t kUnprivilegedGroup = 65534;

}  // namespace

Outcome as_unprivileged_user(const std::string& folder, const std::function<std::string()>& work) {
    if (::geteuid() != 0) {
        // An exception from `work` reaches the caller here, whereas the child turns it into text.
        return Outcome{true, work()};
    }
    int ends[2];
    if (::pipe(ends) != 0) {
        return Outcome{false, std::string("pipe: ") + std::strerror(errno)};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first because close() may overwrite errno.
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return Outcome{false, std::string("fork: ") + std::strerror(error)};
    }
    if (child == 0) {
        ::close(ends[0]);
        int code = 1;
        std::string text;
        // Groups go before the user: after setuid the process may no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGroup) != 0 ||
            ::setuid(kUnprivilegedUser) != 0) {
            text = std::string("cannot become the unprivileged user: ") + std::strerror(errno);
        } else if (::geteuid() == 0 || ::getegid() == 0) {
            text = "still root after dropping the privileges";
        } else if (::access(folder.c_str(), X_OK) != 0) {
            text = "the unprivileged user cannot reach " + folder;
        } else {
            try {
                // Only the text returns to the parent; whatever `work` changes in memory is lost
                // with the child.
                text = work();
                code = 0;
            } catch (const std::exception& error) {
                text = std::string("unexpected error: ") + error.what();
            }
        }
        // write() may take only part of the text, so the loop continues from what was sent.
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t count = ::write(ends[1], text.data() + sent, text.size() - sent);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(count);
        }
        ::_exit(code);
    }
    ::close(ends[1]);
    Outcome outcome;
    char buffer[256];
    // Reading ends when no write end is open, hence the parent closes its own first. Waiting for
    // the child before reading could hang, as a full pipe blocks its write.
    for (;;) {
        const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        outcome.text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal also counts as not run.
    outcome.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

}  // namespace velantis
