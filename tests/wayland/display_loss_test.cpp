// A Wayland compositor that goes away under the program, as at a logout
// (SIGTERM) or in a crash (SIGKILL): the toolkit ends the program itself on a
// broken connection, and before it does the session ends in order, as when
// an X server goes away: the options changed in the session are saved and
// the same line is said on standard error. Each case runs a weston of its own
// (headless), and the window in a child process, so that the toolkit's end
// ends that child alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/experiment/display_timing.h"
#include "app/main_window.h"
#include "app/program.h"
#include "tests/support/main_loop.h"
#include "tests/support/window_test_view.h"

namespace velantis::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits until `done` holds, `limit` at most.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The child: the program's window on the compositor, the number of trials
// typed into the Options page and taken with Enter, the program's watch for
// a lost display, and the main loop until the toolkit ends the process.
[[noreturn]] void run_window(const std::string& home, int ready) {
    int argc = 1;
    char name[] = "velantis";
    char* args[] = {name, nullptr};
    char** argv = args;
    const std::optional<DisplayChoice> choice = open_display(argc, argv);
    if (!choice) _exit(3);
    auto app =
        Gtk::Application::create(argc, argv, "org.velantis.DisplayLossTests", Gio::APPLICATION_NON_UNIQUE);
    std::unique_ptr<MainWindow> window =
        MainWindow::create(std::make_unique<DisplayTiming>(*choice), 1, home + "/velantis.ini");
    window->show();
    if (!run_loop_until([&] { return window->get_mapped(); }, 20000)) _exit(4);
    WindowTestView view(*window);
    view.show_page(Page::Options);
    auto& edit = view.widget<Gtk::Entry>("trial_count_edit");
    edit.set_text("12");
    GdkEvent* enter = gdk_event_new(GDK_KEY_PRESS);
    enter->key.window = GDK_WINDOW(g_object_ref(edit.get_window()->gobj()));
    enter->key.keyval = GDK_KEY_Return;
    enter->key.time = GDK_CURRENT_TIME;
    gtk_widget_event(GTK_WIDGET(edit.gobj()), enter);
    gdk_event_free(enter);
    if (view.run().options().trial_count != 12) _exit(5);
    const DisplayLossWatch watch(*window);
    if (::write(ready, "r", 1) != 1) _exit(6);
    for (;;) g_main_context_iteration(nullptr, TRUE);
}

class DisplayLoss : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velantis-display-loss-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        work_ = pattern;
        fs::create_directory(work_ + "/runtime");
        fs::permissions(work_ + "/runtime", fs::perms::owner_all);
        fs::create_directory(work_ + "/home");
        std::ofstream(work_ + "/home/velantis.ini") << "[Velantis]\n";
        std::ofstream(work_ + "/weston.ini")
            << "[shell]\nstartup-animation=none\nanimation=none\nlocking=false\n";
    }
    void TearDown() override {
        for (const pid_t pid : {program_, weston_}) {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        fs::remove_all(work_);
    }

    void start_weston() {
        weston_ = ::fork();
        ASSERT_GE(weston_, 0);
        if (weston_ == 0) {
            ::setenv("XDG_RUNTIME_DIR", (work_ + "/runtime").c_str(), 1);
            const int log = ::open((work_ + "/weston.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(log, 1);
            ::dup2(log, 2);
            const std::string config = "--config=" + work_ + "/weston.ini";
            ::execlp("weston", "weston", "--backend=headless-backend.so", "--use-pixman",
                     "--socket=velantis-loss", "--idle-time=0", config.c_str(), nullptr);
            _exit(127);
        }
        ASSERT_TRUE(wait_until([this] { return fs::exists(work_ + "/runtime/velantis-loss"); }, 30s))
            << "weston did not open its socket: " << read_all(work_ + "/weston.out");
    }

    std::string work_;
    pid_t weston_ = -1;
    pid_t program_ = -1;
};

TEST_P(DisplayLoss, TheSessionEndsInOrderBeforeTheToolkitEndsTheProgram) {
    start_weston();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    program_ = ::fork();
    ASSERT_GE(program_, 0);
    if (program_ == 0) {
        ::close(ready[0]);
        const int err = ::open((work_ + "/program.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::unsetenv("DISPLAY");
        ::setenv("XDG_RUNTIME_DIR", (work_ + "/runtime").c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", "velantis-loss", 1);
        ::setenv("HOME", (work_ + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (work_ + "/home/.config").c_str(), 1);
        run_window(work_ + "/home", ready[1]);
    }
    ::close(ready[1]);
    pollfd readable{ready[0], POLLIN, 0};
    char said = 0;
    const bool came = ::poll(&readable, 1, 60'000) == 1 && ::read(ready[0], &said, 1) == 1;
    ::close(ready[0]);
    ASSERT_TRUE(came) << "the window never got ready: " << read_all(work_ + "/program.err");

    ASSERT_EQ(::kill(weston_, GetParam()), 0);
    ::waitpid(weston_, nullptr, 0);
    weston_ = -1;
    int status = 0;
    ASSERT_TRUE(wait_until([&] { return ::waitpid(program_, &status, WNOHANG) == program_; }, 30s))
        << "the program went on without its compositor";
    program_ = -1;
    const std::string err = read_all(work_ + "/program.err");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << ": " << err;
    EXPECT_NE(err.find("velantis: the display went away; the session ends in order.\n"), std::string::npos)
        << err;
    const std::string settings = read_all(work_ + "/home/velantis.ini");
    EXPECT_NE(settings.find("number_of_measurements=12"), std::string::npos) << settings;
}

INSTANTIATE_TEST_SUITE_P(LogoutOrCrash, DisplayLoss, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) { return info.param == SIGTERM ? "Logout" : "Crash"; });

}  // namespace
}  // namespace velantis::testing
