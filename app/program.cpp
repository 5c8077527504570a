#include "app/program.h"

#include <glib-unix.h>
#include <gtkmm.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "app/main_window.h"
#include "build_settings.h"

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

// The window whose session ends when the X server goes away, handed to
// Xlib's exit handler while the main loop runs.
struct DisplayLoss {
    MainWindow* window = nullptr;
    bool ending = false;
};

// The X server went away: the toolkit would end the program where it stands.
// Instead the session ends in order, without calling on the display again;
// a second loss met on the way ends it at once.
[[noreturn]] void end_on_lost_display(Display*, void* data) {
    auto* loss = static_cast<DisplayLoss*>(data);
    if (loss != nullptr && !loss->ending && loss->window != nullptr) {
        loss->ending = true;
        loss->window->end_without_display();
    }
    std::cout.flush();
    std::_Exit(1);
}

// Takes the toolkit's handler's place, which would end the program at once;
// Xlib then calls the display's exit handler.
int on_x_connection_lost(Display*) { return 0; }

}  // namespace

std::optional<DisplayChoice> open_display(int& argc, char**& argv, DisplayChoice* tried) {
    DisplayChoice choice = choose_display_backends();
    if (tried != nullptr) *tried = choice;
    if (gtk_init_check(&argc, &argv) == FALSE) return std::nullopt;
    return choice;
}

int run_program(int argc, char** argv, const TimingMaker& make_timing) {
    if (argc > 1 && std::string_view(argv[1]) == "--version") {
        std::cout << "Velantis " << build::kProductVersion << " (" << build::kVersion << ")\n";
        return 0;
    }
    // Any other argument is ignored: GTK is shown the program's name alone.
    int gtk_argc = 1;
    char** gtk_argv = argv;
    DisplayChoice tried;
    const std::optional<DisplayChoice> choice = open_display(gtk_argc, gtk_argv, &tried);
    if (!choice) {
        std::cerr << "velantis: there is no display to show the window on ("
                  << tried.why_no_display(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")) << ").\n"
                  << tried.what_to_do() << '\n';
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
        window = MainWindow::create(make_timing(*choice), random_seed());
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
    Display* x_display = GDK_IS_X11_DISPLAY(gdk_display_get_default())
                             ? gdk_x11_display_get_xdisplay(gdk_display_get_default())
                             : nullptr;
    DisplayLoss loss{window.get()};
    if (x_display != nullptr) {
        XSetIOErrorHandler(on_x_connection_lost);
        XSetIOErrorExitHandler(x_display, end_on_lost_display, &loss);
    }
    const int status = app->run(*window);
    // From here on a loss only ends the program.
    if (x_display != nullptr) XSetIOErrorExitHandler(x_display, end_on_lost_display, nullptr);
    return status;
}

}  // namespace velantis
