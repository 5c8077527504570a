#include "platform/text/text_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velantis {

namespace {

std::string reason_of(int error_number) { return std::strerror(error_number); }

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Closes now and reports the result; the destructor then has nothing left to do.
    int close_now() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

// Removes the temporary file of a write unless the write went through.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!kept_) {
            ::unlink(path_.c_str());
        }
    }
    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

  private:
    std::string path_;
    bool kept_ = false;
};

FileReadResult unreadable(std::string reason) {
    return FileReadResult{FileReadResult::Status::Unreadable, std::string(), std::move(reason)};
}

std::string too_large_reason() { return "too large (more than 16 MiB), not a settings file"; }

mode_t current_umask() {
    // The program runs its file work on one thread, so reading the mask by setting it is safe.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Temporary files of writes are named "." + the file's name + kTemporaryMark + six letters or
// digits: hidden and marked, so that no name a person gives a file (a backup, a copy with a date
// or a lab's code) is ever taken for one.
constexpr std::string_view kTemporaryMark = ".velantis-save-";
constexpr std::string_view kTemporaryRandomPart = "XXXXXX";  // mkostemp puts letters or digits here

// A temporary file's name without its random part, for the file at `path`.
std::string temporary_name_prefix(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view file_name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Built up in place: GCC 12 at -O3 warns (wrongly) of overlapping copies in the one-line sum.
    std::string prefix(".");
    prefix.append(file_name).append(kTemporaryMark);
    return prefix;
}

// What mkostemp puts in place of an X.
bool is_random_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The path with every link resolved; none when it leads nowhere.
std::optional<std::string> resolved_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

namespace {

std::string parent_of(const std::string& folder) {
    std::size_t end = folder.size();
    while (end > 1 && folder[end - 1] == '/') --end;
    const std::size_t slash = folder.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : folder.substr(0, slash);
}

// 0 when `folder` is there now; what stood in the way otherwise (ENOTDIR for anything at its
// path that is not a folder).
int make_one_folder(const std::string& folder, mode_t mode) {
    if (::mkdir(folder.c_str(), mode) == 0) {
        sync_folder(parent_of(folder));
        return 0;
    }
    const int error = errno;
    if (error != EEXIST) return error;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

int make_folders(const std::string& folder, mode_t mode) {
    const int error = make_one_folder(folder, mode);
    if (error != ENOENT) return error;
    const std::string parent = parent_of(folder);
    if (parent == folder) return error;
    if (const int parent_error = make_folders(parent, mode)) return parent_error;
    return make_one_folder(folder, mode);
}

int make_private_folder(const std::string& folder) {
    const int error = make_one_folder(folder, 0700);
    if (error != ENOENT) return error;
    const std::string parent = parent_of(folder);
    if (parent == folder) return error;
    if (const int parent_error = make_folders(parent)) return parent_error;
    return make_one_folder(folder, 0700);
}

mode_t personal_file_mode(mode_t folder_mode) {
    // A folder anyone may write to (/tmp) is shared with no group in particular.
    const bool shared_with_group = (folder_mode & S_IWGRP) != 0 && (folder_mode & S_IWOTH) == 0;
    return shared_with_group ? 0660 : 0600;
}

mode_t personal_file_mode_in(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return 0600;
    return personal_file_mode(info.st_mode);
}

FolderLock::FolderLock(const std::string& file_path) {
    const std::string path = resolved_path(file_path).value_or(file_path);
    fd_ = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

FileReadResult read_text_file(const std::string& path) {
    // O_NONBLOCK keeps a FIFO at the path from blocking the open; it means nothing for a file.
    const int raw_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (raw_fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return FileReadResult{FileReadResult::Status::Missing, std::string(), std::string()};
        }
        return unreadable(reason_of(error));
    }
    FileDescriptor fd(raw_fd);

    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return unreadable(reason_of(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return unreadable(reason_of(EISDIR));
    }
    if (!S_ISREG(info.st_mode)) {
        return unreadable("not a regular file");
    }
    if (info.st_size > static_cast<off_t>(kMaxTextFileSize)) {
        return unreadable(too_large_reason());
    }

    // Read at most one byte past the limit, so that a file that grew meanwhile is caught too.
    std::string content(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (content.size() > kMaxTextFileSize) {
                return unreadable(too_large_reason());
            }
            content.resize(std::min(content.size() * 2, kMaxTextFileSize + 1));
        }
        const ssize_t count = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return unreadable(reason_of(errno));
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    content.resize(filled);
    if (content.find('\0') != std::string::npos) {
        return unreadable("not a text file (it holds NUL bytes)");
    }
    return FileReadResult{FileReadResult::Status::Ok, std::move(content), std::string()};
}

namespace {

// Writes all of `text` at `offset`; false with errno set when a write fails.
bool write_all_at(int fd, std::string_view text, std::size_t offset) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count =
            ::pwrite(fd, text.data() + written, text.size() - written, static_cast<off_t>(offset + written));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// Rewrites the regular file at `path` with `content` without making a new
// file; false when the file cannot be opened for writing (nothing changed).
// A longer text first gets its room as line feeds after the old text, synced,
// so the file's length is settled and a full disk stops the write there (the
// room is taken back); then the whole text goes in at the start, synced;
// then a shorter text (padded with line feeds to the old length) has the file
// cut to its length. A crash at any step leaves the old text or the new one,
// each followed by at most some empty lines, as far as the disk writes a
// settings file's few hundred bytes whole. Other writers of the file wait.
template <typename Fail>
bool rewrite_in_place(const std::string& path, std::string_view content, const Fail& fail) {
    const int raw_fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (raw_fd < 0) {
        return false;
    }
    FileDescriptor fd(raw_fd);
    struct stat info {};
    if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    const auto old_size = static_cast<std::size_t>(info.st_size);
    if (content.size() > old_size) {
        if (!write_all_at(fd.get(), std::string(content.size() - old_size, '\n'), old_size) ||
            ::fsync(fd.get()) != 0) {
            const int error = errno;
            static_cast<void>(::ftruncate(fd.get(), static_cast<off_t>(old_size)));
            fail(reason_of(error));
        }
    }
    std::string text(content);
    if (text.size() < old_size) {
        text.append(old_size - text.size(), '\n');
    }
    if (!write_all_at(fd.get(), text, 0) || ::fsync(fd.get()) != 0) {
        fail(reason_of(errno));
    }
    if (text.size() != content.size()) {
        if (::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0 || ::fsync(fd.get()) != 0) {
            fail(reason_of(errno));
        }
    }
    if (fd.close_now() != 0) {
        fail(reason_of(errno));
    }
    return true;
}

}  // namespace

void write_file_atomically(const std::string& link_or_path, std::string_view content) {
    const auto fail = [&link_or_path](const std::string& reason) {
        throw std::runtime_error("Cannot write " + link_or_path + ": " + reason);
    };

    // A link is written through: the file it leads to is replaced in its own
    // folder, and the link stays. A link that leads nowhere is not replaced.
    std::string path = link_or_path;
    struct stat link_info {};
    if (::lstat(link_or_path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
        const std::optional<std::string> resolved = resolved_path(link_or_path);
        if (!resolved) {
            const int error = errno;
            std::vector<char> target(static_cast<std::size_t>(std::max<off_t>(link_info.st_size, 255)) + 1);
            const ssize_t length = ::readlink(link_or_path.c_str(), target.data(), target.size() - 1);
            const std::string leads_to =
                length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : std::string("?");
            fail("it is a link to " + leads_to + ", which cannot be reached (" + reason_of(error) + ")");
        }
        path = *resolved;
    }

    // The temporary file lies in the file's own folder, so the rename replaces it in one step.
    const std::size_t slash = path.rfind('/');
    const std::string pattern = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                                temporary_name_prefix(path) + std::string(kTemporaryRandomPart);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int raw_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (raw_fd < 0) {
        const int error = errno;
        // A folder that takes no new file may still hold a file that may be
        // written (a lab's shared settings file in a folder of the
        // administrator's): that file is rewritten where it is.
        if ((error == EACCES || error == EPERM || error == EROFS) && rewrite_in_place(path, content, fail)) {
            return;
        }
        fail(reason_of(error));
    }
    FileDescriptor fd(raw_fd);
    TemporaryFile temporary(std::string(name.data()));

    struct stat old_file {};
    const mode_t mode =
        ::stat(path.c_str(), &old_file) == 0 ? (old_file.st_mode & 07777) : (0644 & ~current_umask());
    if (::fchmod(fd.get(), mode) != 0) {
        fail(reason_of(errno));
    }

    if (!write_all_at(fd.get(), content, 0)) {
        fail(reason_of(errno));
    }
    if (::fsync(fd.get()) != 0) {
        fail(reason_of(errno));
    }
    if (fd.close_now() != 0) {
        fail(reason_of(errno));
    }
    if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
        fail(reason_of(errno));
    }
    temporary.keep();

    // The new content is in place; flushing the folder makes the rename itself durable.
    sync_folder(folder_of(path));
}

void remove_stale_temporaries(const std::string& link_or_path, int min_age_seconds) {
    // Writes through a link leave their temporaries beside the file it leads to.
    const std::string path = resolved_path(link_or_path).value_or(link_or_path);
    const std::string folder = folder_of(path);
    const std::string prefix = temporary_name_prefix(path);
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + kTemporaryRandomPart.size() || !name.starts_with(prefix) ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         is_random_character)) {
            continue;
        }
        const std::string candidate = folder + "/" + std::string(name);
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() ||
            now - info.st_mtime <= min_age_seconds) {
            continue;
        }
        ::unlink(candidate.c_str());
    }
    ::closedir(listing);
}

std::string program_file_path() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            throw std::runtime_error("Cannot find the program file: " + reason_of(errno));
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace velantis
