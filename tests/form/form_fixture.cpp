#include "tests/form/form_fixture.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/experiment/display_timing.h"
#include "app/experiment/scene_layout.h"
#include "app/settings/settings_rules.h"
#include "platform/text/text_file.h"
#include "tests/support/clipboard_reader.h"
#include "tests/support/display_timing_test_view.h"
#include "tests/support/main_loop.h"
#include "tests/support/x_input.h"

// X11 last: its headers define macros such as None and Status.
#include <gdk/gdkx.h>

namespace velantis::testing {

namespace {

// The one XTest connection of the test program.
XInput& x_input() {
    static XInput input;
    return input;
}

// A window of this program, never shown, whose property changes mark points
// in the stream of X events coming to it: the notification of a change comes
// after every event the server made before the change. With a window manager
// the change is its answer to a request for the window's frame extents, so
// the mark also comes after the window manager has handled what it was given
// before: a click it holds under its own grab until it passes it on, a dialog
// that went away and the focus it gives back.
class EventMark {
  public:
    EventMark() {
        window_.add_events(Gdk::PROPERTY_CHANGE_MASK);
        gtk_widget_realize(window_.Gtk::Widget::gobj());
        GdkScreen* screen = gdk_screen_get_default();
        via_window_manager_ = gdk_x11_screen_supports_net_wm_hint(
            screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS"));
        atom_ =
            gdk_atom_intern_static_string(via_window_manager_ ? "_NET_FRAME_EXTENTS" : "VELANTIS_TEST_MARK");
    }
    Gtk::Window& window() { return window_; }
    GdkAtom atom() const { return atom_; }
    // Asks for the next change.
    void request() {
        GdkWindow* window = window_.get_window()->gobj();
        Display* display = GDK_WINDOW_XDISPLAY(window);
        if (via_window_manager_) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = GDK_WINDOW_XID(window);
            event.xclient.message_type = gdk_x11_get_xatom_by_name("_NET_REQUEST_FRAME_EXTENTS");
            event.xclient.format = 32;
            XSendEvent(display, DefaultRootWindow(display), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &event);
        } else {
            ++count_;
            gdk_property_change(window, atom_, GDK_TARGET_STRING, 8, GDK_PROP_MODE_REPLACE, &count_, 1);
        }
        XFlush(display);
    }

  private:
    Gtk::Window window_;
    bool via_window_manager_ = false;
    GdkAtom atom_ = nullptr;
    guchar count_ = 0;
};

EventMark& event_mark() {
    static EventMark* const mark = new EventMark();
    return *mark;
}

void note_paint(GdkFrameClock*, gpointer painted) { *static_cast<bool*>(painted) = true; }

}  // namespace

void pump(int milliseconds) {
    auto context = Glib::MainContext::get_default();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (!context->iteration(false)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool pump_until(const std::function<bool()>& condition, int timeout_ms) {
    return run_loop_until(condition, timeout_ms);
}

bool settle_events(int timeout_ms) {
    // The server has handled every XTest request, so the events they made
    // reach this program and the window manager ahead of the mark asked for
    // next; GDK hands the events on in the order they came.
    x_input().sync();
    EventMark& mark = event_mark();
    bool marked = false;
    auto notified =
        mark.window().signal_property_notify_event().connect([&marked, &mark](GdkEventProperty* event) {
            if (event->atom == mark.atom()) marked = true;
            return false;
        });
    mark.request();
    bool settled = pump_until([&marked] { return marked; }, timeout_ms);
    notified.disconnect();
    if (!settled) return false;
    // What the handling put off to idle time runs before a callback of lower
    // priority than all of it.
    bool idle = false;
    auto after_idle = Glib::signal_idle().connect(
        [&idle] {
            idle = true;
            return false;
        },
        Glib::PRIORITY_LOW);
    settled = pump_until([&idle] { return idle; }, timeout_ms);
    after_idle.disconnect();
    return settled;
}

bool finish_layout(Gtk::Widget& widget, int timeout_ms) {
    if (!pump_until([&widget] { return widget.get_is_drawable(); }, timeout_ms)) return false;
    // A frame of the window's clock lays out what is queued before it paints.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget.gobj());
    if (clock == nullptr) return false;
    bool painted = false;
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(note_paint), &painted);
    gdk_frame_clock_request_phase(clock, static_cast<GdkFrameClockPhase>(GDK_FRAME_CLOCK_PHASE_LAYOUT |
                                                                         GDK_FRAME_CLOCK_PHASE_AFTER_PAINT));
    const bool laid_out = pump_until([&painted] { return painted; }, timeout_ms);
    g_signal_handler_disconnect(clock, handler);
    return laid_out;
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
    EXPECT_TRUE(settle_events()) << "the pointer's move to " << x << ", " << y << " was never handled";
}

Micros press_button(unsigned button) { return x_input().press(button); }

int pointer_button_count() { return x_input().pointer_button_count(); }

Micros release_button(unsigned button) { return x_input().release(button); }

void click_widget(Gtk::Widget& widget, unsigned button) {
    EXPECT_TRUE(finish_layout(widget)) << "the widget to click was never laid out on screen";
    const Gdk::Point p = screen_centre(widget);
    move_pointer(p.get_x(), p.get_y());
    press_button(button);
    EXPECT_TRUE(settle_events()) << "the press was never handled";
    release_button(button);
    EXPECT_TRUE(settle_events()) << "the release was never handled";
}

void press_key(unsigned keysym) { x_input().key(keysym, true); }

void release_key(unsigned keysym) { x_input().key(keysym, false); }

void tap_key(unsigned keysym, unsigned modifier_keysym) {
    x_input().tap_key(keysym, modifier_keysym);
    EXPECT_TRUE(settle_events()) << "the key " << keysym << " was never handled";
}

void type_text(const std::string& text) {
    for (const char c : text) tap_key(static_cast<unsigned char>(c));
}

std::string settings_path() { return settings_file_path(program_file_path()); }

void write_settings(const std::string& content) {
    std::ofstream file(settings_path(), std::ios::binary | std::ios::trunc);
    file << content;
}

std::string& test_home() {
    static std::string home;
    return home;
}

void remove_settings() { std::remove(settings_path().c_str()); }

// The desktop's default program for folders, in the tests' home: it adds each
// address it is asked to open as a line of HOME/opened.
void install_file_manager(const std::string& home) {
    namespace fs = std::filesystem;
    const std::string program = home + "/file-manager";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n";
    fs::permissions(program, fs::perms::owner_all);
    fs::create_directories(home + "/.local/share/applications");
    std::ofstream(home + "/.local/share/applications/velantis-tests-file-manager.desktop")
        << "[Desktop Entry]\nType=Application\nName=File manager of the tests\nNoDisplay=true\n"
        << "MimeType=inode/directory;\nExec=" << program << " %u\n";
    fs::create_directories(home + "/.config");
    std::ofstream(home + "/.config/mimeapps.list")
        << "[Default Applications]\ninode/directory=velantis-tests-file-manager.desktop\n";
}

void DialogWatch::start() {
    // Polls for a new modal dialog on top of the main window and answers it.
    connection = Glib::signal_timeout().connect(
        [this] {
            for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
                auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
                if (dialog == nullptr || !dialog->get_mapped()) continue;
                ++dialogs_seen;
                last_text = dialog->property_text().get_value();
                last_secondary_text = dialog->property_secondary_text().get_value();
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

Micros FormTest::press_on_field() {
    const Gdk::Point field = screen_centre(view().widget<Gtk::Widget>("experiment_field"));
    move_pointer(field.get_x() - 200, field.get_y() - 150);
    return press_button(1);
}

void FormTest::settle_input() { ASSERT_TRUE(settle_events()) << "the input made so far was never handled"; }

void FormTest::run_trial(int hold_ms, int second_ms) {
    const int before = recorded();
    press_on_field();
    ASSERT_TRUE(pump_until([this] { return view().disc_shown(); }, 3000));
    pump(hold_ms);
    release_button(1);
    pump(second_ms);
    press_button(3);
    ASSERT_TRUE(pump_until([this, before] { return recorded() > before; }, 3000))
        << "the trial was not recorded";
    release_button(3);
    ASSERT_TRUE(view().data_file_written()) << "the data file's writer did not catch up";
}

void FormTest::choose_folder(const std::string& folder) {
    click_widget(view().widget<Gtk::Button>("data_folder_button"));
    Gtk::FileChooserDialog* chooser = nullptr;
    ASSERT_TRUE(pump_until([&chooser] {
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
            chooser = dynamic_cast<Gtk::FileChooserDialog*>(window);
            if (chooser != nullptr && chooser->get_mapped()) return true;
        }
        return false;
    })) << "no folder chooser opened";
    chooser->set_current_folder(folder);
    ASSERT_TRUE(pump_until([&] { return chooser->get_current_folder() == folder; }));
    chooser->response(Gtk::RESPONSE_ACCEPT);
}

bool FormTest::laid_out_maximised() {
    return window_->get_mapped() && window_->is_maximized() && scene_placed_for_window();
}

bool FormTest::scene_placed_for_window() {
    // The size the window has handled, and the server's.
    int width = 0;
    int height = 0;
    window_->get_size(width, height);
    int x = 0;
    int y = 0;
    int server_width = 0;
    int server_height = 0;
    window_->get_window()->get_geometry(x, y, server_width, server_height);
    if (width != server_width || height != server_height) return false;
    const auto size_of = [this](const char* id) {
        Size size{0, 0};
        view().widget<Gtk::Widget>(id).get_size_request(size.width, size.height);
        return size;
    };
    const SceneLayout expected =
        lay_out_scene(SceneInput{width, height, size_of("fixation_point_image"), size_of("disc_image"),
                                 size_of("left_button_image"), size_of("right_button_image")});
    Gtk::Fixed& field = view().widget<Gtk::Fixed>("experiment_field_layout");
    Gtk::Widget& disc = view().widget<Gtk::Widget>("disc_box");
    Gtk::Widget& left = view().widget<Gtk::Widget>("left_button_box");
    return field.child_property_x(disc).get_value() == expected.disc.left &&
           field.child_property_y(disc).get_value() == expected.disc.top &&
           field.child_property_x(left).get_value() == expected.left_button.left &&
           field.child_property_y(left).get_value() == expected.left_button.top;
}

void FormTest::prepare_settings() {
    remove_settings();
    const std::string settings = initial_settings();
    if (!settings.empty()) write_settings(settings);
}

void FormTest::SetUp() {
    prepare_settings();
    auto timing = std::make_unique<DisplayTiming>();
    timing_ = timing.get();
    window_ = MainWindow::create(std::move(timing), 1);
    view_ = std::make_unique<WindowTestView>(*window_);
    window_->show();
    ASSERT_TRUE(pump_until([this] { return window_->get_mapped(); })) << "the window was never shown";
    ASSERT_TRUE(pump_until([this] { return window_->is_maximized(); })) << "the window was never maximised";
    // The window manager has done all it does on maximising, and this program
    // has handled it.
    ASSERT_TRUE(settle_events()) << "the window manager never answered";
    ASSERT_TRUE(pump_until([this] { return laid_out_maximised(); }))
        << "the maximised window never had its scene placed";
    ASSERT_TRUE(finish_layout(*window_)) << "the maximised window was never laid out";
    // The display's refresh is learnt while the window draws its first frames.
    ASSERT_TRUE(pump_until([this] { return !DisplayTimingTestView(*timing_).learning_refresh(); }))
        << "the refresh was never learnt";
}

void FormTest::TearDown() {
    view_.reset();
    if (window_) window_->hide();
    window_.reset();
    EXPECT_TRUE(settle_events()) << "the closed window's events were never handled";
    remove_settings();
}

}  // namespace velantis::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // A home of the tests' own: the data files of their runs go there, never
    // into the home of whoever runs them.
    const std::string home = velantis::testing::make_test_home("form");
    if (home.empty()) {
        std::fprintf(stderr, "cannot make a home folder for the tests\n");
        return 1;
    }
    velantis::testing::test_home() = home;
    velantis::testing::install_file_manager(home);
    int gtk_argc = 1;
    auto app =
        Gtk::Application::create(gtk_argc, argv, "org.velantis.FormTests", Gio::APPLICATION_NON_UNIQUE);
    if (gdk_display_get_default() == nullptr) {
        std::fprintf(stderr, "form tests need an X display (run them under Xvfb)\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
