#include "tests/form/form_fixture.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/settings/settings_rules.h"
#include "platform/text_file.h"

// X11 last: its headers define macros such as Status.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace velantis::testing {

namespace {

Display* x_display() {
    auto* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    if (display == nullptr) throw std::runtime_error("no X display");
    return display;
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
    XTestFakeMotionEvent(x_display(), -1, x, y, CurrentTime);
    XFlush(x_display());
    pump(30);
}

void press_button(unsigned button) {
    XTestFakeButtonEvent(x_display(), button, True, CurrentTime);
    XFlush(x_display());
}

int pointer_button_count() {
    unsigned char map[256];
    return XGetPointerMapping(x_display(), map, sizeof map);
}

void release_button(unsigned button) {
    XTestFakeButtonEvent(x_display(), button, False, CurrentTime);
    XFlush(x_display());
}

void click_widget(Gtk::Widget& widget, unsigned button) {
    const Gdk::Point p = screen_centre(widget);
    move_pointer(p.get_x(), p.get_y());
    press_button(button);
    pump(20);
    release_button(button);
    pump(50);
}

void press_key(unsigned keysym) {
    XTestFakeKeyEvent(x_display(), XKeysymToKeycode(x_display(), keysym), True, CurrentTime);
    XFlush(x_display());
}

void release_key(unsigned keysym) {
    XTestFakeKeyEvent(x_display(), XKeysymToKeycode(x_display(), keysym), False, CurrentTime);
    XFlush(x_display());
}

void tap_key(unsigned keysym, unsigned modifier_keysym) {
    if (modifier_keysym != 0) press_key(modifier_keysym);
    press_key(keysym);
    release_key(keysym);
    if (modifier_keysym != 0) release_key(modifier_keysym);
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
    int out_fd = -1;
    Glib::Pid pid{};
    Glib::spawn_async_with_pipes(".", std::vector<std::string>{"xclip", "-o", "-selection", "clipboard"},
                                 Glib::SPAWN_SEARCH_PATH | Glib::SPAWN_DO_NOT_REAP_CHILD,
                                 Glib::SlotSpawnChildSetup(), &pid, nullptr, &out_fd, nullptr);
    bool exited = false;
    auto watch = Glib::signal_child_watch().connect([&exited](Glib::Pid, int) { exited = true; }, pid);
    std::string text;
    auto channel = Glib::IOChannel::create_from_fd(out_fd);
    channel->set_encoding("");
    channel->set_flags(Glib::IO_FLAG_NONBLOCK);
    pump_until(
        [&] {
            char buffer[4096];
            gsize got = 0;
            try {
                while (channel->read(buffer, sizeof buffer, got) == Glib::IO_STATUS_NORMAL && got > 0) {
                    text.append(buffer, got);
                }
            } catch (const Glib::Error&) {
            }
            return exited;
        },
        5000);
    watch.disconnect();
    channel->close();
    Glib::spawn_close_pid(pid);
    return text;
}

Pixel screen_pixel(int x, int y) {
    auto root = Gdk::Window::get_default_root_window();
    auto pixbuf = Gdk::Pixbuf::create(root, x, y, 1, 1);
    const guint8* p = pixbuf->get_pixels();
    return Pixel{p[0], p[1], p[2]};
}

void FormTest::press_on_field() {
    const Gdk::Point field = screen_centre(form().BackgroundBlackPanel);
    move_pointer(field.get_x() - 200, field.get_y() - 150);
    press_button(1);
}

void FormTest::run_trial(int hold_ms, int second_ms) {
    press_on_field();
    ASSERT_TRUE(pump_until([this] { return form().CircleImage.is_visible(); }, 3000));
    pump(hold_ms);
    release_button(1);
    pump(second_ms);
    press_button(3);
    pump(20);
    release_button(3);
    pump(100);
}

void FormTest::prepare_settings() {
    remove_settings();
    const std::string settings = initial_settings();
    if (!settings.empty()) write_settings(settings);
}

void FormTest::SetUp() {
    prepare_settings();
    form_ = TMainForm::create();
    form_->show();
    ASSERT_TRUE(pump_until([this] { return form_->get_mapped(); })) << "the window was never shown";
    pump_until([this] { return form_->is_maximized(); }, 3000);
    pump(150);
}

void FormTest::TearDown() {
    if (form_) form_->hide();
    form_.reset();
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
