#include "tests/form/form_fixture.h"

#include <gdk/gdkkeysyms.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/experiment/event_timing.h"
#include "app/settings/settings_rules.h"
#include "platform/text_file.h"
#include "tests/support/clipboard_reader.h"
#include "tests/support/x_input.h"

namespace velantis::testing {

namespace {

// The one XTest connection of the test program.
XInput& x_input() {
    static XInput input;
    return input;
}

}  // namespace

void pump(int milliseconds) {
    auto context = Glib::MainContext::get_default();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (!context->iteration(false)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool pump_until(const std::function<bool()>& condition, int timeout_ms) {
    auto context = Glib::MainContext::get_default();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (!context->iteration(false)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

Gdk::Point screen_centre(Gtk::Widget& widget) {
    auto* toplevel = widget.get_toplevel();
    int x = 0;
    int y = 0;
    widget.translate_coordinates(*toplevel, widget.get_allocated_width() / 2,
                                 widget.get_allocated_height() / 2, x, y);
    int origin_x = 0;
    int origin_y = 0;
    toplevel->get_window()->get_origin(origin_x, origin_y);
    return Gdk::Point(origin_x + x, origin_y + y);
}

void move_pointer(int x, int y) {
    x_input().move_pointer(x, y);
    pump(30);
}

void press_button(unsigned button) { x_input().press(button); }

int pointer_button_count() { return x_input().pointer_button_count(); }

void release_button(unsigned button) { x_input().release(button); }

void click_widget(Gtk::Widget& widget, unsigned button) {
    const Gdk::Point p = screen_centre(widget);
    move_pointer(p.get_x(), p.get_y());
    press_button(button);
    pump(20);
    release_button(button);
    pump(50);
}

void press_key(unsigned keysym) { x_input().key(keysym, true); }

void release_key(unsigned keysym) { x_input().key(keysym, false); }

void tap_key(unsigned keysym, unsigned modifier_keysym) {
    x_input().tap_key(keysym, modifier_keysym);
    pump(30);
}

void type_text(const std::string& text) {
    for (const char c : text) tap_key(static_cast<unsigned char>(c));
}

std::string settings_path() { return settings_file_path(program_file_path()); }

void write_settings(const std::string& content) {
    std::ofstream file(settings_path(), std::ios::binary | std::ios::trunc);
    file << content;
}

void remove_settings() { std::remove(settings_path().c_str()); }

void DialogWatch::start() {
    // Polls for a new modal dialog on top of the main window and answers it.
    connection = Glib::signal_timeout().connect(
        [this] {
            for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
                auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
                if (dialog == nullptr || !dialog->get_mapped()) continue;
                ++dialogs_seen;
                last_text = dialog->property_text().get_value();
                dialog->response(respond_with != 0 ? respond_with : Gtk::RESPONSE_OK);
                return true;
            }
            return true;
        },
        50);
}

std::string read_clipboard_from_another_client() {
    auto context = Glib::MainContext::get_default();
    return read_clipboard(std::chrono::milliseconds(5000), [&context] {
        while (context->iteration(false)) {
        }
    });
}

Pixel screen_pixel(int x, int y) {
    auto root = Gdk::Window::get_default_root_window();
    auto pixbuf = Gdk::Pixbuf::create(root, x, y, 1, 1);
    const guint8* p = pixbuf->get_pixels();
    return Pixel{p[0], p[1], p[2]};
}

void FormTest::press_on_field() {
    const Gdk::Point field = screen_centre(view().widget<Gtk::Widget>("experiment_field"));
    move_pointer(field.get_x() - 200, field.get_y() - 150);
    press_button(1);
}

void FormTest::settle_input() {
    bool seen = false;
    auto watch = window().signal_key_release_event().connect(
        [&seen](GdkEventKey* event) {
            if (event->keyval == GDK_KEY_Shift_L) seen = true;
            return false;
        },
        false);
    tap_key(GDK_KEY_Shift_L);
    const bool arrived = pump_until([&seen] { return seen; }, 3000);
    watch.disconnect();
    ASSERT_TRUE(arrived) << "a key tapped after the input never reached the window";
}

void FormTest::run_trial(int hold_ms, int second_ms) {
    const int before = recorded();
    press_on_field();
    ASSERT_TRUE(pump_until([this] { return view().disc_shown(); }, 3000));
    pump(hold_ms);
    release_button(1);
    pump(second_ms);
    press_button(3);
    pump(20);
    release_button(3);
    ASSERT_TRUE(pump_until([this, before] { return recorded() > before; }, 3000))
        << "the trial was not recorded";
}

void FormTest::prepare_settings() {
    remove_settings();
    const std::string settings = initial_settings();
    if (!settings.empty()) write_settings(settings);
}

void FormTest::SetUp() {
    prepare_settings();
    window_ = MainWindow::create(std::make_unique<EventTiming>(), 1);
    view_ = std::make_unique<WindowTestView>(*window_);
    window_->show();
    ASSERT_TRUE(pump_until([this] { return window_->get_mapped(); })) << "the window was never shown";
    pump_until([this] { return window_->is_maximized(); }, 3000);
    // The scene is laid out for the maximised window.
    pump_until(
        [this] {
            int width = 0;
            int height = 0;
            window_->get_size(width, height);
            return view().widget<Gtk::Widget>("experiment_field").get_allocated_width() == width;
        },
        3000);
}

void FormTest::TearDown() {
    view_.reset();
    if (window_) window_->hide();
    window_.reset();
    pump(50);
    remove_settings();
}

}  // namespace velantis::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    int gtk_argc = 1;
    auto app =
        Gtk::Application::create(gtk_argc, argv, "org.velantis.FormTests", Gio::APPLICATION_NON_UNIQUE);
    if (gdk_display_get_default() == nullptr) {
        std::fprintf(stderr, "form tests need an X display (run them under Xvfb)\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
