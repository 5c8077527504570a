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

}  // namespace

// The window whose session ends when the display goes away, handed to the
// handlers while the main loop runs.
struct DisplayLossWatch::Loss {
    MainWindow* window = nullptr;
    bool ending = false;
};

namespace {

using DisplayLoss = DisplayLossWatch::Loss;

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

// The toolkit's Wayland backend ends the program itself (with _exit) when
// the compositor goes away, right after it logs one of these messages.
constexpr std::string_view kWaylandLostMessages[] = {
    "Error reading events from display",
    "Error flushing display",
    "dispatching to Wayland display",
    "Lost connection to Wayland compositor",
};

// The toolkit's messages: one that the Wayland connection is lost ends the
// session in order first, as a lost X server does; every message is written
// as GLib writes it.
GLogWriterOutput on_toolkit_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    auto* loss = static_cast<DisplayLoss*>(data);
    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        if (fields[i].length >= 0 || fields[i].value == nullptr) continue;  // not a text
        if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
        if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
    }
    const GLogWriterOutput written = g_log_writer_default(level, fields, count, nullptr);
    if (domain != "Gdk" || loss->ending || loss->window == nullptr) return written;
    for (const std::string_view lost : kWaylandLostMessages) {
        if (message.find(lost) == std::string_view::npos) continue;
        loss->ending = true;
        loss->window->end_without_display();
        std::cout.flush();
        break;
    }
    return written;
}

}  // namespace

DisplayLossWatch::DisplayLossWatch(MainWindow& window) : loss_(std::make_unique<Loss>()) {
    loss_->window = &window;
    // Set after the toolkit's own handler, which it installs as it opens the display.
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) {
        x_display_ = gdk_x11_display_get_xdisplay(display);
        XSetIOErrorHandler(on_x_connection_lost);
        XSetIOErrorExitHandler(x_display_, end_on_lost_display, loss_.get());
    } else {
        // The toolkit logs through GLib's structured log, whose one writer
        // only the program sets, once (it stays for the process's life).
        g_log_set_writer_func(on_toolkit_log, loss_.get(), nullptr);
        writer_set_ = true;
    }
}

DisplayLossWatch::~DisplayLossWatch() {
    // From here on a loss only ends the program.
    loss_->window = nullptr;
    if (x_display_ != nullptr) XSetIOErrorExitHandler(x_display_, end_on_lost_display, nullptr);
    // GLib's writer keeps its data for as long as the process runs.
    if (writer_set_) static_cast<void>(loss_.release());
}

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
    int status = 0;
    {
        const DisplayLossWatch watch(*window);
        status = app->run(*window);
    }
    return status;
}

}  // namespace velantis
