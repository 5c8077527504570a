#include "app/program.h"

#include <glib-unix.h>
#include <gtkmm.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "app/main_window.h"
#include "build_settings.h"
#include "platform/display/display_choice.h"

// The toolkit's X11 backend last: the X11 headers define macros such as Status.
#include <gdk/gdkx.h>

namespace velantis {

namespace {

// Delays are never predictable from the clock.
std::uint64_t random_seed() {
    std::random_device entropy;
    return (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
}

// The text of the exception being handled, the standard library's or the
// toolkit's; any other kind goes on its way.
std::string text_of_current_exception() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (const Glib::Exception& error) {
        return error.what();
    }
}

// The window whose session ends when the X server goes away. Xlib calls its
// handler without a pointer of ours, so the window is kept here while the
// main loop runs.
MainWindow*& window_of_display() {
    static MainWindow* window = nullptr;
    return window;
}

// The X server went away: the toolkit would end the program where it stands.
// Instead the session ends in order, without calling on the display again;
// a second loss met on the way ends it at once.
[[noreturn]] void end_on_lost_display() {
    static bool ending = false;
    if (!ending && window_of_display() != nullptr) {
        ending = true;
        window_of_display()->end_without_display();
    }
    std::cout.flush();
    std::_Exit(1);
}

int on_x_connection_lost(Display*) { end_on_lost_display(); }

}  // namespace

bool open_display(int& argc, char**& argv) {
    choose_display_backends();
    return gtk_init_check(&argc, &argv) != FALSE;
}

int run_program(int argc, char** argv, const std::function<std::unique_ptr<TrialTiming>()>& make_timing) {
    if (argc > 1 && std::string_view(argv[1]) == "--version") {
        std::cout << "Velantis " << build::kProductVersion << " (" << build::kVersion << ")\n";
        return 0;
    }
    // Any other argument is ignored: GTK is shown the program's name alone.
    int gtk_argc = 1;
    char** gtk_argv = argv;
    if (!open_display(gtk_argc, gtk_argv)) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        std::string why = display == nullptr || *display == '\0'
                              ? std::string("DISPLAY is not set")
                              : "cannot open the display \"" + std::string(display) + "\"";
        if (wayland != nullptr && *wayland != '\0') {
            why += "; cannot open the Wayland display \"" + std::string(wayland) + "\"";
        }
        std::cerr << "velantis: there is no display to show the window on (" << why
                  << ").\nStart Velantis from a desktop session, or set DISPLAY to a running X server.\n";
        return 1;
    }
    Glib::set_application_name("Velantis");
    auto app = Gtk::Application::create(gtk_argc, argv, "org.velantis.Velantis", Gio::APPLICATION_NON_UNIQUE);
    Gtk::Window::set_default_icon_name("org.velantis.Velantis");

    std::unique_ptr<MainWindow> window;
    // An error that escapes a handler is shown to the user; the program goes on.
    Glib::add_exception_handler([&window] {
        const std::string error = text_of_current_exception();
        std::cerr << "velantis: " << error << '\n';
        if (window) window->report_error(error);
    });
    try {
        window = MainWindow::create(make_timing(), random_seed());
    } catch (...) {
        std::cerr << "velantis: cannot start: " << text_of_current_exception() << '\n';
        return 1;
    }
    // A logout, a closed terminal or kill closes the window in order instead
    // of ending the program where it stands.
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                static_cast<MainWindow*>(data)->end_session();
                return G_SOURCE_CONTINUE;
            },
            window.get());
    }
    // Set after the toolkit's own handler, which it installs as it opens the display.
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        window_of_display() = window.get();
        XSetIOErrorHandler(on_x_connection_lost);
    }
    const int status = app->run(*window);
    window_of_display() = nullptr;
    return status;
}

}  // namespace velantis
