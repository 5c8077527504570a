#include "platform/text/text_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/unprivileged_user.h"

namespace velantis {
namespace {

namespace fs = std::filesystem;

class TextFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // As root the folder must be open to the unprivileged user (see as_unprivileged_user),
        // and TMPDIR may lie where that user cannot go.
        const bool root = ::geteuid() == 0;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(!root && tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velantis-text-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(::mkdtemp(name.data()), nullptr) << "cannot make a temporary folder";
        folder_ = name.data();
        if (root) {
            ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0) << folder_;
        }
    }

    void TearDown() override {
        if (folder_.empty()) {
            return;
        }
        std::error_code ignored;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder_, ignored);
    }

    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    static void put(const std::string& file, const std::string& content) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        ASSERT_TRUE(out.good()) << file;
    }

    static std::string get(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static mode_t mode_of(const std::string& file) {
        struct stat info {};
        EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
        return info.st_mode & 07777;
    }

    // The names in `folder`, the test's folder unless another is given.
    std::set<std::string> entries(const std::string& folder = {}) const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder.empty() ? folder_ : folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Sets the file's times (a link's own) `seconds` back.
    static void make_old(const std::string& file, int seconds) {
        const timespec then[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), then, AT_SYMLINK_NOFOLLOW), 0) << file;
    }

    // Runs `write` and returns the error's text, or "" when it did not throw.
    static std::string error_of(const std::string& file, const std::string& content) {
        try {
            write_file_atomically(file, content);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "";
    }

    std::string folder_;
};

TEST_F(TextFileTest, ReadsFilesAsTheyAre) {
    const std::string content = "\xEF\xBB\xBF[Velantis]\r\nstimulus_color=255\r\n\xFF\xFE";
    put(path("a.ini"), content);
    const FileReadResult result = read_text_file(path("a.ini"));
    EXPECT_EQ(result.status, FileReadResult::Status::Ok);
    EXPECT_EQ(result.content, content);

    put(path("empty.ini"), "");
    EXPECT_EQ(read_text_file(path("empty.ini")).status, FileReadResult::Status::Ok);
}

TEST_F(TextFileTest, MissingFileReadsAsEmpty) {
    // A file where a folder of the path should be: there is no file at the path either.
    put(path("a-file"), "x");
    for (const std::string& missing :
         {path("none.ini"), path("no-folder/none.ini"), path("a-file/none.ini")}) {
        const FileReadResult result = read_text_file(missing);
        EXPECT_EQ(result.status, FileReadResult::Status::Missing) << missing;
        EXPECT_EQ(result.content, "");
    }
    fs::create_symlink(path("nowhere"), path("dangling.ini"));
    EXPECT_EQ(read_text_file(path("dangling.ini")).status, FileReadResult::Status::Missing);
}

TEST_F(TextFileTest, WhatCannotBeReadIsReportedWithItsReason) {
    fs::create_directory(path("folder.ini"));
    const FileReadResult folder = read_text_file(path("folder.ini"));
    EXPECT_EQ(folder.status, FileReadResult::Status::Unreadable);
    EXPECT_EQ(folder.error, "Is a directory");

    put(path("binary.ini"), std::string("[Velantis]\n\0\0\0", 14));
    const FileReadResult binary = read_text_file(path("binary.ini"));
    EXPECT_EQ(binary.status, FileReadResult::Status::Unreadable);
    EXPECT_NE(binary.error.find("not a text file"), std::string::npos) << binary.error;
    EXPECT_EQ(binary.content, "");

    ASSERT_EQ(::mkfifo(path("fifo.ini").c_str(), 0600), 0);
    const FileReadResult fifo = read_text_file(path("fifo.ini"));
    EXPECT_EQ(fifo.status, FileReadResult::Status::Unreadable);
    EXPECT_EQ(fifo.error, "not a regular file");
}

TEST_F(TextFileTest, FileWithoutReadPermissionIsUnreadable) {
    const std::string file = path("secret.ini");
    put(file, "[Velantis]\n");
    fs::permissions(file, fs::perms::none);
    const Outcome outcome = as_unprivileged_user(folder_, [&file] {
        const FileReadResult result = read_text_file(file);
        switch (result.status) {
            case FileReadResult::Status::Ok:
                return "Ok: " + result.content;
            case FileReadResult::Status::Missing:
                return std::string("Missing");
            case FileReadResult::Status::Unreadable:
                return "Unreadable: " + result.error;
        }
        return std::string("unknown status");
    });
    ASSERT_TRUE(outcome.ran) << outcome.text;
    EXPECT_EQ(outcome.text, "Unreadable: Permission denied");
}

TEST_F(TextFileTest, TenMegabytesAreReadButMoreThanSixteenMebibytesAreNot) {
    std::string big;
    while (big.size() < 10u * 1024u * 1024u) {
        big += "; a comment line that makes the file long\n";
    }
    put(path("big.ini"), big);
    const FileReadResult result = read_text_file(path("big.ini"));
    EXPECT_EQ(result.status, FileReadResult::Status::Ok);
    EXPECT_EQ(result.content.size(), big.size());
    EXPECT_EQ(result.content, big);

    put(path("limit.ini"), std::string(kMaxTextFileSize, 'x'));
    EXPECT_EQ(read_text_file(path("limit.ini")).status, FileReadResult::Status::Ok);

    // A sparse file: its size is what counts, nothing needs to be written.
    const int fd = ::open(path("huge.ini").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxTextFileSize) + 1), 0);
    ::close(fd);
    const FileReadResult huge = read_text_file(path("huge.ini"));
    EXPECT_EQ(huge.status, FileReadResult::Status::Unreadable);
    EXPECT_NE(huge.error.find("too large"), std::string::npos) << huge.error;
}

TEST_F(TextFileTest, AtomicWriteReplacesContentAndKeepsPermissions) {
    const std::string file = path("velantis.ini");
    put(file, "[Velantis]\nstimulus_color=1\nwith a long old tail that must not survive\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    write_file_atomically(file, "[Velantis]\nstimulus_color=2\n");
    EXPECT_EQ(get(file), "[Velantis]\nstimulus_color=2\n");
    EXPECT_EQ(mode_of(file), 0640u);
    EXPECT_EQ(entries(), std::set<std::string>{"velantis.ini"});

    write_file_atomically(file, "");
    EXPECT_EQ(get(file), "");
    EXPECT_EQ(mode_of(file), 0640u);
}

TEST_F(TextFileTest, NewFileGetsTheUsualPermissionsLessTheUmask) {
    struct UmaskCase {
        mode_t mask;
        mode_t expected;
    };
    for (const UmaskCase& c : {UmaskCase{022, 0644}, UmaskCase{077, 0600}, UmaskCase{0, 0644}}) {
        const std::string file = path("new-" + std::to_string(c.mask) + ".ini");
        const mode_t old_mask = ::umask(c.mask);
        write_file_atomically(file, "[Velantis]\n");
        ::umask(old_mask);
        EXPECT_EQ(get(file), "[Velantis]\n");
        EXPECT_EQ(mode_of(file), c.expected) << "umask " << c.mask;
    }
}

// A shared file behind a link stays shared: the file it leads to (through a
// chain of links, relative ones too) is replaced in its own folder.
TEST_F(TextFileTest, LinkAtThePathIsWrittenThroughAndALinkToNothingIsNot) {
    fs::create_directories(path("shared"));
    put(path("shared/lab.ini"), "old\n");
    ASSERT_EQ(::chmod(path("shared/lab.ini").c_str(), 0640), 0);
    fs::create_symlink("shared/lab.ini", path("middle.ini"));
    fs::create_symlink(path("middle.ini"), path("velantis.ini"));
    write_file_atomically(path("velantis.ini"), "new\n");
    EXPECT_TRUE(fs::is_symlink(path("velantis.ini")));
    EXPECT_TRUE(fs::is_symlink(path("middle.ini")));
    EXPECT_EQ(get(path("shared/lab.ini")), "new\n");
    EXPECT_EQ(mode_of(path("shared/lab.ini")), 0640u);
    EXPECT_EQ(entries(), (std::set<std::string>{"shared", "middle.ini", "velantis.ini"}));

    fs::create_symlink(path("gone/lab.ini"), path("dangling.ini"));
    EXPECT_EQ(error_of(path("dangling.ini"), "new\n"),
              "Cannot write " + path("dangling.ini") + ": it is a link to " + path("gone/lab.ini") +
                  ", which cannot be reached (No such file or directory)");
    EXPECT_TRUE(fs::is_symlink(path("dangling.ini")));
    EXPECT_FALSE(fs::exists(path("gone")));
}

TEST_F(TextFileTest, FailedWriteNamesTheFileAndLeavesNothingBehind) {
    put(path("plain-file"), "x");
    const std::string through_file = path("plain-file/velantis.ini");
    EXPECT_EQ(error_of(through_file, "data"), "Cannot write " + through_file + ": Not a directory");

    const std::string no_folder = path("no-such-folder/velantis.ini");
    EXPECT_EQ(error_of(no_folder, "data"), "Cannot write " + no_folder + ": No such file or directory");

    // A folder in the way of the rename: the temporary file must go again.
    fs::create_directories(path("occupied.ini/inside"));
    EXPECT_EQ(error_of(path("occupied.ini"), "data"),
              "Cannot write " + path("occupied.ini") + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(path("occupied.ini/inside")));
    EXPECT_EQ(entries(), (std::set<std::string>{"plain-file", "occupied.ini"}));
    EXPECT_EQ(get(path("plain-file")), "x");
}

// A folder that takes no new file: a file in it that may be written is
// rewritten where it is (the same file, longer or shorter text), one that may
// not is left as it was; no other file appears.
TEST_F(TextFileTest, AFileInAReadOnlyFolderIsRewrittenInPlaceWhenItMayBeWritten) {
    const std::string file = path("velantis.ini");
    const std::string locked = path("locked.ini");
    put(file, "[Velantis]\nnumber_of_measurements=30\n");
    put(locked, "old\n");
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
    const Outcome outcome = as_unprivileged_user(folder_, [&] {
        std::string seen;
        for (const std::string& content :
             std::vector<std::string>{"[Velantis]\nnumber_of_measurements=30\nshow_instructions=0\n",
                                      "[Velantis]\n", std::string(20'000, 'x') + "\n"}) {
            const std::string error = error_of(file, content);
            seen += (error.empty() ? (get(file) == content ? "same" : "different") : error) + "|";
        }
        return seen + error_of(locked, "new\n");
    });
    ASSERT_TRUE(outcome.ran) << outcome.text;
    EXPECT_EQ(outcome.text, "same|same|same|Cannot write " + locked + ": Permission denied");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not rewritten";
    EXPECT_EQ(mode_of(file), 0666);
    EXPECT_EQ(get(locked), "old\n");
    EXPECT_EQ(entries(), (std::set<std::string>{"velantis.ini", "locked.ini"}));
}

// A process killed in the middle of a save leaves the old file or the new
// one, never a mix of the two. The saving child says on a pipe when each save
// begins and ends; it is killed at a random moment after its first save
// ended, within the time it took to get that save done, so during one of the
// saves after it however slow the storage is.
TEST_F(TextFileTest, AKilledSaveLeavesTheOldOrTheNewFileWhole) {
    const std::string file = path("velantis.ini");
    const std::string old_content = std::string(600'000, 'a') + "\n";
    const std::string new_content = std::string(900'000, 'b') + "\n";
    constexpr char kBegun = 'b';
    constexpr char kEnded = 'e';
    write_file_atomically(file, old_content);
    std::mt19937 random(7);
    int killed_mid_save = 0;
    int saw_old = 0;
    int saw_new = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int report[2];
        ASSERT_EQ(::pipe(report), 0) << std::strerror(errno);
        const auto forked = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0) << std::strerror(errno);
        if (child == 0) {
            ::close(report[0]);
            const auto say = [&report](char what) {
                if (::write(report[1], &what, 1) != 1) ::_exit(2);
            };
            try {
                for (;;) {
                    say(kBegun);
                    write_file_atomically(file, new_content);
                    say(kEnded);
                    say(kBegun);
                    write_file_atomically(file, old_content);
                    say(kEnded);
                }
            } catch (...) {
                ::_exit(1);
            }
        }
        ::close(report[1]);
        // Reads the child's next report onto what it said; false at the end of the pipe (the child
        // is gone).
        std::string said;
        const auto hear = [&] {
            char what = 0;
            ssize_t got = 0;
            do {
                got = ::read(report[0], &what, 1);
            } while (got < 0 && errno == EINTR);
            if (got != 1) return false;
            said.push_back(what);
            return true;
        };
        const auto finish_child = [&child] {
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
        };
        // The first save, from the fork to its end: no shorter than the save itself.
        const bool heard = hear() && said.back() == kBegun && hear() && said.back() == kEnded;
        const auto took = std::chrono::steady_clock::now() - forked;
        if (!heard) {
            finish_child();
            ::close(report[0]);
            FAIL() << "the child ended before it completed a save";
        }
        std::uniform_real_distribution<double> share(0.0, 1.0);
        std::this_thread::sleep_for(
            std::chrono::duration_cast<std::chrono::microseconds>(took * share(random)));
        finish_child();
        // What the child said up to its end: whether a save was under way.
        while (hear()) {
        }
        ::close(report[0]);
        if (said.back() == kBegun) ++killed_mid_save;

        const FileReadResult read = read_text_file(file);
        ASSERT_EQ(read.status, FileReadResult::Status::Ok);
        ASSERT_TRUE(read.content == old_content || read.content == new_content)
            << "the file holds " << read.content.size() << " bytes of a mix";
        ++(read.content == new_content ? saw_new : saw_old);
    }
    // Leftover temporary files of killed saves are the only trace.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
        if (entry.path().filename() != "velantis.ini") fs::remove(entry.path());
    }
    std::cout << killed_mid_save << " of 40 kills came during a save; the file held the new text " << saw_new
              << " times, the old one " << saw_old << " times\n";
    EXPECT_GT(killed_mid_save, 0) << "no kill came during a save: the test exercised nothing";
}

// What killed saves left is removed once it is older than the grace given;
// nothing else beside the file is touched, whatever a person named it: for a
// file in the folder of the path, and for one behind a link in a lab's shared
// folder, where the writes put their temporaries.
TEST_F(TextFileTest, StaleTemporariesOfTheFileAreRemovedAndNothingElse) {
    enum class Kind { File, Link, Folder };
    struct Entry {
        const char* name;
        Kind kind;
        int age_seconds;
        bool removed;
    };
    const std::vector<Entry> table = {
        {".velantis.ini.velantis-save-aB3xY9", Kind::File, 120, true},
        {".velantis.ini.velantis-save-Q1w2E3", Kind::File, 7200, true},
        {".velantis.ini.velantis-save-Fresh1", Kind::File, 0, false},  // a save under way
        {".velantis.ini.velantis-save-Link12", Kind::Link, 120, false},
        {".velantis.ini.velantis-save-Fold12", Kind::Folder, 120, false},
        // Names a person may give a copy or a note beside the file.
        {"velantis.ini.backup", Kind::File, 120, false},
        {"velantis.ini.201224", Kind::File, 120, false},
        {"velantis.ini.labA01", Kind::File, 120, false},
        {"velantis.ini.aB3xY9", Kind::File, 120, false},
        {"velantis.ini.bak", Kind::File, 120, false},
        {"velantis.ini~", Kind::File, 120, false},
        {".velantis.ini.swp", Kind::File, 120, false},
        {"velantis.ini.velantis-save-aB3xY9", Kind::File, 120, false},
        {".other.ini.velantis-save-aB3xY9", Kind::File, 120, false},
        {"..velantis.ini.velantis-save-aB3xY9", Kind::File, 120, false},
        {".velantis.ini.velantis-save-aB3xY", Kind::File, 120, false},
        {".velantis.ini.velantis-save-aB3xY90", Kind::File, 120, false},
        {".velantis.ini.velantis-save-a-b_cd", Kind::File, 120, false},
    };
    fs::create_directories(path("own"));
    fs::create_directories(path("lab"));
    fs::create_directories(path("home"));
    fs::create_symlink("../lab/velantis.ini", path("home/velantis.ini"));
    struct Place {
        std::string given;   // the path the clean-up is given
        std::string folder;  // where the file and what lies beside it are
    };
    for (const Place& place :
         {Place{path("own/velantis.ini"), path("own")}, Place{path("home/velantis.ini"), path("lab")}}) {
        SCOPED_TRACE(place.given);
        put(place.folder + "/velantis.ini", "[Velantis]\n");
        std::set<std::string> kept = {"velantis.ini"};
        for (const Entry& entry : table) {
            const std::string file = place.folder + "/" + entry.name;
            switch (entry.kind) {
                case Kind::File:
                    put(file, "x");
                    break;
                case Kind::Link:
                    fs::create_symlink("velantis.ini", file);
                    break;
                case Kind::Folder:
                    fs::create_directory(file);
                    break;
            }
            make_old(file, entry.age_seconds);
            if (!entry.removed) kept.insert(entry.name);
        }

        remove_stale_temporaries(place.given, 60);
        EXPECT_EQ(entries(place.folder), kept);
        EXPECT_EQ(get(place.folder + "/velantis.ini"), "[Velantis]\n");
    }
    EXPECT_EQ(entries(path("home")), std::set<std::string>{"velantis.ini"});
}

// A save stopped half-way (here by the file size limit, while it writes its
// temporary) leaves one hidden temporary, marked and named after the file it
// replaces, beside that file, behind a link too. The clean-up takes it for a
// save under way while it is young and removes it once it is old; the file
// stays as it was.
TEST_F(TextFileTest, ASaveKilledHalfWayLeavesATemporaryThatTheCleanUpRemovesOnceOld) {
    fs::create_directories(path("own"));
    fs::create_directories(path("lab"));
    fs::create_directories(path("home"));
    fs::create_symlink("../lab/shared.ini", path("home/velantis.ini"));
    struct Case {
        std::string given;  // the path the save is given
        std::string folder;
        std::string file_name;
        std::string temporary_form;
    };
    for (const Case& c : {Case{path("own/velantis.ini"), path("own"), "velantis.ini",
                               R"(\.velantis\.ini\.velantis-save-[A-Za-z0-9]{6})"},
                          Case{path("home/velantis.ini"), path("lab"), "shared.ini",
                               R"(\.shared\.ini\.velantis-save-[A-Za-z0-9]{6})"}}) {
        SCOPED_TRACE(c.given);
        const std::string file = c.folder + "/" + c.file_name;
        put(file, "[Velantis]\n");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0) << std::strerror(errno);
        if (child == 0) {
            // A write past the limit raises SIGXFSZ, whose handler ends the process there.
            struct sigaction on_limit {};
            on_limit.sa_handler = [](int) { ::_exit(3); };
            const rlimit limit{16, 16};
            if (::sigaction(SIGXFSZ, &on_limit, nullptr) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(2);
            }
            try {
                write_file_atomically(c.given, std::string(4096, 'x'));
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the save was not stopped half-way";
        std::set<std::string> left = entries(c.folder);
        ASSERT_EQ(left.erase(c.file_name), 1u);
        ASSERT_EQ(left.size(), 1u) << "one temporary is left";
        const std::string temporary = *left.begin();
        EXPECT_TRUE(std::regex_match(temporary, std::regex(c.temporary_form))) << temporary;

        remove_stale_temporaries(c.given, 60);
        EXPECT_EQ(entries(c.folder), (std::set<std::string>{c.file_name, temporary}));
        make_old(c.folder + "/" + temporary, 120);
        remove_stale_temporaries(c.given, 60);
        EXPECT_EQ(entries(c.folder), std::set<std::string>{c.file_name});
        EXPECT_EQ(get(file), "[Velantis]\n");
    }
}

TEST(ProgramFilePath, IsTheRunningProgramWithLinksResolved) {
    const std::string program = program_file_path();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.front(), '/');
    EXPECT_EQ(fs::canonical(program).string(), program);
    struct stat by_path {};
    struct stat running {};
    ASSERT_EQ(::stat(program.c_str(), &by_path), 0);
    ASSERT_EQ(::stat("/proc/self/exe", &running), 0);
    EXPECT_EQ(by_path.st_ino, running.st_ino);
    EXPECT_EQ(by_path.st_dev, running.st_dev);
}

}  // namespace
}  // namespace velantis
