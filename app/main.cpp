// velantis: reaction times with a two-button mouse.
#include <gtkmm.h>

#include <iostream>
#include <string_view>

#include "app/main_form.h"
#include "build_settings.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--version") {
        std::cout << "Velantis " << velantis::build::kProductVersion << " (" << velantis::build::kVersion
                  << ")\n";
        return 0;
    }
    // Any other argument is ignored: GTK is shown the program's name alone.
    int gtk_argc = 1;
    Glib::set_application_name("Velantis");
    auto app = Gtk::Application::create(gtk_argc, argv, "org.velantis.Velantis", Gio::APPLICATION_NON_UNIQUE);
    Gtk::Window::set_default_icon_name("org.velantis.Velantis");

    std::unique_ptr<velantis::TMainForm> form;
    // An error that escapes a handler is shown to the user; the program goes on.
    Glib::add_exception_handler([&form] {
        try {
            throw;
        } catch (const std::exception& error) {
            std::cerr << "velantis: " << error.what() << '\n';
            if (form) form->ShowMessage(error.what(), Gtk::MESSAGE_ERROR);
        } catch (const Glib::Exception& error) {
            std::cerr << "velantis: " << error.what() << '\n';
            if (form) form->ShowMessage(error.what(), Gtk::MESSAGE_ERROR);
        }
    });
    try {
#ifdef VELANTIS_POLL_BASELINE
        form = velantis::TMainForm::create(velantis::TimingMode::Poll);
#else
        form = velantis::TMainForm::create();
#endif
    } catch (const std::exception& error) {
        std::cerr << "velantis: cannot start: " << error.what() << '\n';
        return 1;
    } catch (const Glib::Exception& error) {
        std::cerr << "velantis: cannot start: " << error.what() << '\n';
        return 1;
    }
    return app->run(*form);
}
