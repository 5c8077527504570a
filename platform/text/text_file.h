// Reading and writing whole small text files, and the path of the running program file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace velantis {

// Files larger than this are not read.
constexpr std::size_t kMaxTextFileSize = 16u * 1024u * 1024u;

struct FileReadResult {
    enum class Status { Ok, Missing, Unreadable };
    Status status = Status::Ok;
    std::string content;  // the file's bytes when Ok; empty otherwise
    std::string error;    // the reason in plain words when Unreadable ("Permission denied")
};

// Missing: nothing at the path (ENOENT, a dangling link included, or ENOTDIR: a file where a
// folder of the path should be); it reads as empty.
// Unreadable: anything else that stops the read (no permission, a folder or other non-regular
// file, an input/output error), a file larger than kMaxTextFileSize ("too large"), and a file
// holding a NUL byte, which is no text file.
FileReadResult read_text_file(const std::string& path);

// Replaces the file at `path` by `content` so that a reader sees the old or the new content and
// never a part: a temporary file beside it is written, flushed to disk, given
// the old file's permission bits (0644 less the umask for a new file) and renamed over the path;
// then the folder is flushed. The temporary file is named ".<name>.velantis-save-XXXXXX", <name>
// being the file's own name and XXXXXX six letters or digits: hidden and marked as the program's
// own, so that no name a person gives a file is taken for one, and two files in one folder keep
// theirs apart. A link at the path is written through: the file it leads to is
// replaced so in its own folder and the link stays (a link that leads nowhere is an error).
// A folder that takes no new file (no write permission, a read-only mount) but holds a file
// that may be written: the file is rewritten where it is, under a lock on it, its length
// settled first and the whole text then put in with one synced write, so that a settings file
// of ordinary size holds the old text or the new one (followed by at most some empty lines)
// at every moment.
// On failure the temporary file is removed, the old file stays as it was, and a
// std::runtime_error says "Cannot write <path>: <reason>".
void write_file_atomically(const std::string& path, std::string_view content);

// Removes the temporary files that writes of `path` left behind when they were
// killed half-way (".<name>.velantis-save-XXXXXX" as above, nothing else): regular
// files of this user, last changed more than `min_age_seconds` ago (a younger one
// may belong to a write under way in another instance). Anything else beside the
// path is left alone, a backup or copy the user made of the file included; what
// cannot be removed is left too. For a link, beside the file it leads to, where
// the writes put them.
void remove_stale_temporaries(const std::string& link_or_path, int min_age_seconds);

// An exclusive lock on the folder a file lies in (links followed), held while it lives, so that
// programs that read, change and write that file take their turns. Holds nothing, and is no
// error, where the folder is missing or takes no lock (held() says which).
class FolderLock {
  public:
    explicit FolderLock(const std::string& file_path);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();
    [[nodiscard]] bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The folder part of a path ("/a/b" -> "/a", "/b" -> "/", "b" -> ".").
std::string folder_of(const std::string& path);

// Makes `folder` and the missing folders above it, each with `mode` less the umask; 0 when it is there now,
// otherwise what stood in the way (an errno value; ENOTDIR for anything at a folder's path that is not a
// folder).
int make_folders(const std::string& folder, mode_t mode = 0777);

// Makes a folder for files of personal data: the missing folders above it as make_folders does, the
// folder itself private to the user (0700). A folder that is there already keeps its permissions.
int make_private_folder(const std::string& folder);

// The permissions a new file of personal data gets in a folder with `folder_mode`: read and write
// for the user alone (0600), and for the folder's group too when the folder lets its group write and
// not everyone (a folder a lab shares among its group); never for others. The umask still applies.
mode_t personal_file_mode(mode_t folder_mode);
// The same for the folder at `folder` as it is now (0600 when it cannot be looked at).
mode_t personal_file_mode_in(const std::string& folder);

// Makes a folder's new entries durable. A folder that cannot be opened or flushed changes
// nothing about what its files hold, so it is no error.
void sync_folder(const std::string& folder);

// The absolute path of the running program file, links resolved. Throws std::runtime_error
// when the system does not tell it.
std::string program_file_path();

}  // namespace velantis
