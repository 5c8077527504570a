// The window on small screens: on a 640x480 and an 800x600 screen every page
// lies whole on the screen and nothing that shows text is covered by another
// control; there, and on a large screen, the disc never covers the
// instructions. The test's X server is made that small through RandR for
// the time of each test.
#include <glibmm/module.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/experiment/scene_layout.h"
#include "tests/form/form_fixture.h"
#include "tests/support/x_connection.h"

// X11 last: its headers define macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace velantis::testing {
namespace {

// The RandR calls of the X library, found at run time in the library GDK
// has loaded already: the form tests link no RandR library of their own.
class RandrCalls {
  public:
    RandrCalls() : library_("libXrandr.so.2") {
        if (!library_)
            throw std::runtime_error("Cannot load libXrandr.so.2: " + Glib::Module::get_last_error());
        find(get_screen_resources, "XRRGetScreenResources");
        find(free_screen_resources, "XRRFreeScreenResources");
        find(get_crtc_info, "XRRGetCrtcInfo");
        find(free_crtc_info, "XRRFreeCrtcInfo");
        find(create_mode, "XRRCreateMode");
        find(destroy_mode, "XRRDestroyMode");
        find(add_output_mode, "XRRAddOutputMode");
        find(delete_output_mode, "XRRDeleteOutputMode");
        find(set_crtc_config, "XRRSetCrtcConfig");
        find(set_screen_size, "XRRSetScreenSize");
    }

    decltype(&XRRGetScreenResources) get_screen_resources = nullptr;
    decltype(&XRRFreeScreenResources) free_screen_resources = nullptr;
    decltype(&XRRGetCrtcInfo) get_crtc_info = nullptr;
    decltype(&XRRFreeCrtcInfo) free_crtc_info = nullptr;
    decltype(&XRRCreateMode) create_mode = nullptr;
    decltype(&XRRDestroyMode) destroy_mode = nullptr;
    decltype(&XRRAddOutputMode) add_output_mode = nullptr;
    decltype(&XRRDeleteOutputMode) delete_output_mode = nullptr;
    decltype(&XRRSetCrtcConfig) set_crtc_config = nullptr;
    decltype(&XRRSetScreenSize) set_screen_size = nullptr;

  private:
    template <class Function>
    void find(Function& function, const char* name) {
        void* symbol = nullptr;
        if (!library_.get_symbol(name, symbol) || symbol == nullptr) {
            throw std::runtime_error(std::string("libXrandr.so.2 has no ") + name);
        }
        function = reinterpret_cast<Function>(symbol);
    }
    Glib::Module library_;
};

// The monitor GDK knows, and the part of it the window manager lets windows
// take.
Gdk::Rectangle monitor_geometry() {
    Gdk::Rectangle area;
    Gdk::Display::get_default()->get_monitor(0)->get_geometry(area);
    return area;
}
Gdk::Rectangle monitor_workarea() {
    Gdk::Rectangle area;
    Gdk::Display::get_default()->get_monitor(0)->get_workarea(area);
    return area;
}
bool screen_is(int width, int height) {
    const Gdk::Rectangle geometry = monitor_geometry();
    const Gdk::Rectangle workarea = monitor_workarea();
    return geometry.get_width() == width && geometry.get_height() == height && workarea.get_x() == 0 &&
           workarea.get_y() == 0 && workarea.get_width() == width && workarea.get_height() == height;
}

// The X server's one screen at another size (a mode of that size on its
// output) for as long as this lives, then at its size before. Returns once
// GDK and the window manager both know the size.
class ScreenOfSize {
  public:
    ScreenOfSize(int width, int height) : display_(open_x_connection(nullptr)) {
        if (display_ == nullptr) throw std::runtime_error("Cannot open the X display to resize its screen");
        root_ = DefaultRootWindow(display_);
        XRRScreenResources* resources = randr_.get_screen_resources(display_, root_);
        if (resources == nullptr || resources->noutput < 1 || resources->ncrtc < 1) {
            throw std::runtime_error("The X server's screen cannot change its size (no RandR output)");
        }
        output_ = resources->outputs[0];
        crtc_ = resources->crtcs[0];
        XRRCrtcInfo* crtc = randr_.get_crtc_info(display_, resources, crtc_);
        before_ = Before{crtc->mode, DisplayWidth(display_, DefaultScreen(display_)),
                         DisplayHeight(display_, DefaultScreen(display_))};
        randr_.free_crtc_info(crtc);
        if (before_.width != width || before_.height != height) {
            const std::string name = "velantis-test-" + std::to_string(width) + "x" + std::to_string(height);
            XRRModeInfo mode{};
            mode.width = static_cast<unsigned>(width);
            mode.height = static_cast<unsigned>(height);
            mode.hTotal = mode.width;
            mode.vTotal = mode.height;
            mode.dotClock =
                static_cast<unsigned long>(width) * static_cast<unsigned long>(height) * 60;  // 60 Hz
            mode.name = const_cast<char*>(name.c_str());
            mode.nameLength = static_cast<unsigned>(name.size());
            mode_ = randr_.create_mode(display_, root_, &mode);
            randr_.add_output_mode(display_, output_, mode_);
            apply(resources, mode_, width, height, true);
        }
        randr_.free_screen_resources(resources);
        if (!pump_until([width, height] { return screen_is(width, height); }, 10000)) {
            std::ostringstream why;
            why << "The screen did not become " << width << "x" << height << ": GDK sees "
                << monitor_geometry().get_width() << "x" << monitor_geometry().get_height() << ", workarea "
                << monitor_workarea().get_width() << "x" << monitor_workarea().get_height();
            restore();
            throw std::runtime_error(why.str());
        }
    }
    ~ScreenOfSize() { restore(); }
    ScreenOfSize(const ScreenOfSize&) = delete;
    ScreenOfSize& operator=(const ScreenOfSize&) = delete;

  private:
    struct Before {
        RRMode mode = 0;
        int width = 0;
        int height = 0;
    };

    // A smaller screen takes the new mode before its size, a larger one its
    // size first: the output always lies on the screen.
    void apply(XRRScreenResources* resources, RRMode mode, int width, int height, bool shrinking) {
        // The screen's size in millimetres keeps it at 96 dots per inch.
        const auto millimetres = [](int pixels) { return static_cast<int>(pixels * 25.4 / 96.0 + 0.5); };
        if (!shrinking)
            randr_.set_screen_size(display_, root_, width, height, millimetres(width), millimetres(height));
        randr_.set_crtc_config(display_, resources, crtc_, CurrentTime, 0, 0, mode, RR_Rotate_0, &output_, 1);
        if (shrinking)
            randr_.set_screen_size(display_, root_, width, height, millimetres(width), millimetres(height));
        XSync(display_, False);
    }

    void restore() {
        if (display_ == nullptr) return;
        if (mode_ != 0) {
            XRRScreenResources* resources = randr_.get_screen_resources(display_, root_);
            apply(resources, before_.mode, before_.width, before_.height, false);
            randr_.free_screen_resources(resources);
            randr_.delete_output_mode(display_, output_, mode_);
            randr_.destroy_mode(display_, mode_);
            XSync(display_, False);
            mode_ = 0;
            const int width = before_.width;
            const int height = before_.height;
            EXPECT_TRUE(pump_until([width, height] { return screen_is(width, height); }, 10000))
                << "the screen did not get its size back";
        }
        XCloseDisplay(display_);
        display_ = nullptr;
    }

    RandrCalls randr_;
    Display* display_ = nullptr;
    Window root_ = 0;
    RROutput output_ = 0;
    RRCrtc crtc_ = 0;
    RRMode mode_ = 0;
    Before before_;
};

// A control's rectangle in the window's coordinates.
Gdk::Rectangle in_window(Gtk::Widget& widget) {
    int x = 0;
    int y = 0;
    widget.translate_coordinates(*widget.get_toplevel(), 0, 0, x, y);
    return Gdk::Rectangle(x, y, widget.get_allocated_width(), widget.get_allocated_height());
}

std::string text_of(const Gdk::Rectangle& r) {
    return std::to_string(r.get_width()) + "x" + std::to_string(r.get_height()) + "+" +
           std::to_string(r.get_x()) + "+" + std::to_string(r.get_y());
}

// The control's id in the layout, or its class for a part made by a control.
std::string name_of(Gtk::Widget& widget) {
    const char* id = gtk_buildable_get_name(GTK_BUILDABLE(widget.gobj()));
    return id != nullptr && *id != '\0' ? id : G_OBJECT_TYPE_NAME(widget.gobj());
}

bool shows_text(Gtk::Widget& widget) {
    return dynamic_cast<Gtk::Label*>(&widget) != nullptr || dynamic_cast<Gtk::Button*>(&widget) != nullptr ||
           dynamic_cast<Gtk::Entry*>(&widget) != nullptr || dynamic_cast<Gtk::TextView*>(&widget) != nullptr;
}

// The controls a page shows, each taken whole: a button with its caption, a
// table with its scroll bars. The boxes that only hold them are looked into.
void collect_controls(Gtk::Widget& widget, std::vector<Gtk::Widget*>& controls) {
    if (!widget.get_mapped()) return;
    const bool holds_controls =
        dynamic_cast<Gtk::Box*>(&widget) != nullptr || dynamic_cast<Gtk::Fixed*>(&widget) != nullptr ||
        dynamic_cast<Gtk::Overlay*>(&widget) != nullptr || dynamic_cast<Gtk::EventBox*>(&widget) != nullptr;
    if (!holds_controls) {
        controls.push_back(&widget);
        return;
    }
    for (Gtk::Widget* child : dynamic_cast<Gtk::Container&>(widget).get_children())
        collect_controls(*child, controls);
}

struct ScreenSize {
    int width;
    int height;
};
void PrintTo(const ScreenSize& size, std::ostream* out) { *out << size.width << "x" << size.height; }

class ScreenSizes : public FormTest, public ::testing::WithParamInterface<ScreenSize> {
  protected:
    std::string initial_settings() const override {
        // A green disc, the fixation point and the virtual buttons in the field, and a short delay.
        return "[Velantis]\nnumber_of_measurements=3\ndelay_for_stimulus_showup_start=200\n"
               "delay_for_stimulus_showup_end=201\nshow_fixation_point=1\nshow_virtual_mouse_buttons=1\n"
               "stimulus_color=$0000FF00\n";
    }
    void SetUp() override {
        screen_ = std::make_unique<ScreenOfSize>(GetParam().width, GetParam().height);
        FormTest::SetUp();
    }
    void TearDown() override {
        FormTest::TearDown();
        screen_.reset();
    }

    // The page in front, every control of it on the screen, whole, and
    // nothing that shows text covered by another control.
    void expect_page_fits(Page page) {
        SCOPED_TRACE(std::string("page ") + std::to_string(static_cast<int>(page)));
        view().show_page(page);
        Gtk::Notebook& pages = view().widget<Gtk::Notebook>("pages");
        Gtk::Widget& shown = *pages.get_nth_page(static_cast<int>(page));
        ASSERT_TRUE(finish_layout(shown)) << "the page was never laid out";

        // The window, with the window manager's frame, asks for no more than
        // the screen's room for windows, and lies on the screen.
        Gtk::Requisition minimum;
        Gtk::Requisition natural;
        window().get_preferred_size(minimum, natural);
        const int width = window().get_allocated_width();
        const int height = window().get_allocated_height();
        Gdk::Rectangle frame;
        window().get_window()->get_frame_extents(frame);
        const Gdk::Rectangle screen = monitor_geometry();
        const Gdk::Rectangle workarea = monitor_workarea();
        EXPECT_LE(minimum.width + frame.get_width() - width, workarea.get_width())
            << "the window asks to be wider than the screen";
        EXPECT_LE(minimum.height + frame.get_height() - height, workarea.get_height())
            << "the window asks to be higher than the screen";
        EXPECT_TRUE(frame.get_x() >= 0 && frame.get_y() >= 0 &&
                    frame.get_x() + frame.get_width() <= screen.get_width() &&
                    frame.get_y() + frame.get_height() <= screen.get_height())
            << "the window's frame " << text_of(frame) << " leaves the screen " << text_of(screen);
        int origin_x = 0;
        int origin_y = 0;
        window().get_window()->get_origin(origin_x, origin_y);

        std::vector<Gtk::Widget*> controls;
        collect_controls(shown, controls);
        ASSERT_FALSE(controls.empty());
        for (Gtk::Widget* control : controls) {
            const Gdk::Rectangle r = in_window(*control);
            SCOPED_TRACE(name_of(*control) + " at " + text_of(r));
            EXPECT_TRUE(r.get_x() >= 0 && r.get_y() >= 0 && r.get_x() + r.get_width() <= width &&
                        r.get_y() + r.get_height() <= height)
                << "it leaves the window (" << width << "x" << height << ")";
            EXPECT_TRUE(origin_x + r.get_x() >= 0 && origin_y + r.get_y() >= 0 &&
                        origin_x + r.get_x() + r.get_width() <= screen.get_width() &&
                        origin_y + r.get_y() + r.get_height() <= screen.get_height())
                << "it leaves the screen";
            // Given at least the room it needs (its margins aside): its text is not cut.
            const int margins_across = control->get_margin_start() + control->get_margin_end();
            const int margins_down = control->get_margin_top() + control->get_margin_bottom();
            int least_width = 0;
            int natural_width = 0;
            control->get_preferred_width(least_width, natural_width);
            int least_height = 0;
            int natural_height = 0;
            control->get_preferred_height_for_width(r.get_width() + margins_across, least_height,
                                                    natural_height);
            EXPECT_GE(r.get_width() + margins_across, least_width) << "narrower than it needs";
            EXPECT_GE(r.get_height() + margins_down, least_height)
                << "lower than its text needs at its width";
        }
        for (std::size_t a = 0; a < controls.size(); ++a) {
            for (std::size_t b = a + 1; b < controls.size(); ++b) {
                if (!shows_text(*controls[a]) && !shows_text(*controls[b])) continue;
                bool overlap = false;
                in_window(*controls[a]).intersect(in_window(*controls[b]), overlap);
                EXPECT_FALSE(overlap)
                    << name_of(*controls[a]) << " at " << text_of(in_window(*controls[a])) << " and "
                    << name_of(*controls[b]) << " at " << text_of(in_window(*controls[b])) << " overlap";
            }
        }
    }

    std::unique_ptr<ScreenOfSize> screen_;
};

TEST_P(ScreenSizes, EveryPageLiesWholeOnTheScreen) {
    for (Page page : {Page::Experiment, Page::Data, Page::Options, Page::About}) expect_page_fits(page);

    // A run under way with a long name given, then changed: the Data page
    // says both under the name, and the summary's lines are long.
    Gtk::Entry& participant = view().widget<Gtk::Entry>("participant_entry");
    participant.set_text(std::string(70, 'p'));
    view().show_page(Page::Experiment);
    run_trial(100, 100);
    run_trial(100, 100);
    expect_page_fits(Page::Experiment);
    participant.set_text(std::string(80, 'q'));
    ASSERT_TRUE(view().widget<Gtk::Label>("participant_note").get_visible());
    expect_page_fits(Page::Data);
}

// Green in the disc's square: the disc, or its smoothed rim over the black field.
bool disc_green(const guint8* p) { return p[1] > 64 && p[0] < p[1] / 2 && p[2] < p[1] / 2; }

TEST_P(ScreenSizes, TheDiscNeverCoversTheInstructions) {
    Gtk::Widget& instructions = view().widget<Gtk::Widget>("instructions_label");
    Gtk::Widget& disc = view().widget<Gtk::Widget>("disc_image");
    const Gdk::Point field = screen_centre(view().widget<Gtk::Widget>("experiment_field"));
    move_pointer(field.get_x() - 200, field.get_y() - 150);
    press_button(1);
    HeldButton left(1);
    ASSERT_TRUE(pump_until([this] { return view().disc_shown(); }, 3000)) << "the disc never came";
    ASSERT_TRUE(finish_layout(disc));
    ASSERT_EQ(view().instructions(), kHoldInstructions);
    // The disc has reached the screen (seen beside the fixation point on its middle).
    const Gdk::Point centre(screen_centre(disc).get_x(),
                            screen_centre(disc).get_y() + disc.get_allocated_height() / 4);
    ASSERT_TRUE(pump_until([&centre] {
        const Pixel p = screen_pixel(centre.get_x(), centre.get_y());
        return p.r == 0 && p.g == 255 && p.b == 0;
    })) << "the green disc never showed at "
        << centre.get_x() << ", " << centre.get_y() << ": " << [&centre] {
               const Pixel p = screen_pixel(centre.get_x(), centre.get_y());
               Gdk::Pixbuf::create(Gdk::Window::get_default_root_window(), 0, 0,
                                   monitor_geometry().get_width(), monitor_geometry().get_height())
                   ->save("/tmp/velantis-small-screen.png", "png");
               return std::to_string(p.r) + " " + std::to_string(p.g) + " " + std::to_string(p.b);
           }();

    bool overlap = false;
    in_window(instructions).intersect(in_window(disc), overlap);
    EXPECT_FALSE(overlap) << "the instructions at " << text_of(in_window(instructions)) << ", the disc at "
                          << text_of(in_window(disc));
    // The instructions are all in their area, and not one pixel of it is the disc's.
    int least = 0;
    int natural = 0;
    instructions.get_preferred_height_for_width(instructions.get_allocated_width(), least, natural);
    EXPECT_LE(least, instructions.get_allocated_height()) << "the instructions do not fit their area";
    const Gdk::Rectangle area = in_window(instructions);
    int window_x = 0;
    int window_y = 0;
    window().get_window()->get_origin(window_x, window_y);
    const auto picture = Gdk::Pixbuf::create(Gdk::Window::get_default_root_window(), window_x + area.get_x(),
                                             window_y + area.get_y(), area.get_width(), area.get_height());
    ASSERT_TRUE(picture) << "the instructions' area is not on the screen";
    int green = 0;
    int bright = 0;
    for (int row = 0; row < picture->get_height(); ++row) {
        const guint8* line = picture->get_pixels() + row * picture->get_rowstride();
        for (int column = 0; column < picture->get_width(); ++column) {
            const guint8* p = line + column * picture->get_n_channels();
            if (disc_green(p)) ++green;
            if (p[0] > 128 && p[1] > 128 && p[2] > 128) ++bright;
        }
    }
    EXPECT_EQ(green, 0) << "pixels of the disc in the instructions' area " << text_of(area);
    EXPECT_GT(bright, 100) << "the instructions do not show in their area " << text_of(area);

    left.release();
    press_button(3);
    HeldButton right(3);
    EXPECT_TRUE(pump_until([this] { return recorded() == 1; }, 3000)) << "the trial was not recorded";
    right.release();
    settle_input();
}

INSTANTIATE_TEST_SUITE_P(SmallAndLarge, ScreenSizes,
                         ::testing::Values(ScreenSize{640, 480}, ScreenSize{800, 600}, ScreenSize{1280, 800}),
                         [](const ::testing::TestParamInfo<ScreenSize>& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace velantis::testing
