/*
 * Draws the picker and turns pointer, key and screen reader input into one selected colour. The
 * state is a pair: color_ holds the exact value, mark_ the hue, saturation and luminance that
 * place the ring and the bracket. Mouse and keys build a new mark and go through pick(), which
 * derives the colour from it; set_selected_color() and pick_color() derive the mark from the
 * colour. Both ways store the pair before update_accessible() reads it and before a signal goes
 * out, so listeners find it up to date. An accessible type registered here offers the same colour
 * to screen readers as a number.
 */
#include "platform/color/color_picker.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>

namespace velantis {

namespace {

constexpr int kDesignWidth = 185;
constexpr int kDesignHeight = 163;
// Key steps: percent of saturation and lightness, degrees of hue.
constexpr int kFinePercent = 1;
// Also the size of an arrow step with Shift held; for hue, Shift picks the fine step instead.
constexpr int kCoarsePercent = 10;
constexpr int kFineHue = 1;
constexpr int kCoarseHue = 15;

// A pixel of a Cairo RGB24 surface: 0x00RRGGBB in native byte order.
std::uint32_t cairo_pixel(ColorValue c) {
    // Red and blue change places: a ColorValue has red in its lowest byte, Cairo has blue there.
    // 0x00BF5F1F becomes 0x001F5FBF.
    return (static_cast<std::uint32_t>(red_of(c)) << 16) | (static_cast<std::uint32_t>(green_of(c)) << 8) |
           blue_of(c);
}

// Throws rather than return a picture without pixel memory, so the drawing code can write rows
// unchecked. PickerGeometry keeps both areas at least one pixel wide and high.
Cairo::RefPtr<Cairo::ImageSurface> rgb_picture(int width, int height) {
    auto picture = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, width, height);
    if (picture->get_data() == nullptr) {
        throw std::runtime_error("Colour picker: cannot create a " + std::to_string(width) + " x " +
                                 std::to_string(height) + " picture");
    }
    return picture;
}

// The stride counts bytes, so the row is found on the byte pointer before the cast to pixels.
// `row` is not checked and must lie within the picture.
std::uint32_t* pixel_row(const Cairo::RefPtr<Cairo::ImageSurface>& picture, int row) {
    // Cairo aligns rows of RGB24 surfaces to 4 bytes, so a row is an array of pixels.
    return reinterpret_cast<std::uint32_t*>(picture->get_data() +
                                            static_cast<std::ptrdiff_t>(row) * picture->get_stride());
}

// Black outline with a white inside, visible on any colour.
void stroke_two_tone(const Cairo::RefPtr<Cairo::Context>& cr) {
    // The black stroke keeps the path for the white one on top: 3 wide under 1 wide leaves one
    // unit of black on either side. The second stroke clears the path; source and line width stay
    // changed, so the caller saves and restores the context.
    cr->set_source_rgb(0, 0, 0);
    cr->set_line_width(3.0);
    cr->stroke_preserve();
    cr->set_source_rgb(1, 1, 1);
    cr->set_line_width(1.0);
    cr->stroke();
}

// The picker's accessible: a widget's, with the value interface on top. The
// value is the colour as 0xRRGGBB, the order "#RRGGBB" reads in.
struct PickerAccessible {
    // GObject treats a pointer to the instance as a pointer to its parent, so this must stay the
    // first member.
    GtkWidgetAccessible parent;
};
struct PickerAccessibleClass {
    GtkWidgetAccessibleClass parent_class;
};

// Null when the accessible has outlived its widget or the widget is no ColorPicker; callers have
// to test for it.
ColorPicker* picker_of(AtkValue* value) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(value));
    return widget != nullptr ? dynamic_cast<ColorPicker*>(Glib::wrap(widget)) : nullptr;
}

// Not the ColorValue itself, whose bytes run the other way: pure red is 0x0000FF as a ColorValue
// but 0xFF0000 (16711680) here. set_value() undoes this.
double number_of(ColorValue color) {
    return static_cast<double>((static_cast<std::uint32_t>(red_of(color)) << 16) |
                               (static_cast<std::uint32_t>(green_of(color)) << 8) | blue_of(color));
}

// The text is a copy the caller owns. (The accessibility bridge drops some of
// these copies unfreed; tests/sanitizers/lsan.supp names this function for it.)
void value_and_text_for_readers(AtkValue* value, gdouble* current, gchar** text) {
    const ColorPicker* picker = picker_of(value);
    if (current != nullptr) *current = picker != nullptr ? number_of(picker->get_selected_color()) : 0.0;
    if (text != nullptr) *text = picker != nullptr ? g_strdup(picker->value_text().c_str()) : nullptr;
}

// The caller owns the new range and frees it.
AtkRange* get_range(AtkValue*) { return atk_range_new(0.0, static_cast<double>(0xFFFFFFu), nullptr); }

// One step changes blue by one and carries into green after 255.
gdouble get_increment(AtkValue*) { return 1.0; }

// A number outside the range, or between two colours, is taken as the nearest colour.
void set_value(AtkValue* value, gdouble number) {
    // NaN is turned away first, since lround() has no defined result for it.
    ColorPicker* picker = picker_of(value);
    if (picker == nullptr || std::isnan(number)) return;
    const auto rgb = static_cast<std::uint32_t>(std::clamp(std::lround(number), 0L, 0xFFFFFFL));
    // The casts keep the low byte of each shift: 16711680 gives red 255, green 0, blue 0. Going
    // through pick_color() makes the signal fire as for a mouse pick.
    picker->pick_color(make_color(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                  static_cast<std::uint8_t>(rgb)));
}

void picker_accessible_value_init(gpointer interface, gpointer) {
    auto* iface = static_cast<AtkValueIface*>(interface);
    iface->get_value_and_text = value_and_text_for_readers;
    iface->get_range = get_range;
    iface->get_increment = get_increment;
    iface->set_value = set_value;
}

GType picker_accessible_type() {
    // A type name can be registered only once in a process; the static runs the registration on
    // the first call and later calls reuse its result.
    static const GType type = [] {
        // The sizes must match the two structs above. They add no fields, so no class or instance
        // initialiser is given and the parent's do all the work.
        const GTypeInfo info{sizeof(PickerAccessibleClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                             sizeof(PickerAccessible),      0,       nullptr, nullptr};
        const GType registered = g_type_register_static(
            GTK_TYPE_WIDGET_ACCESSIBLE, "VelantisColorPickerAccessible", &info, GTypeFlags(0));
        const GInterfaceInfo value_info{picker_accessible_value_init, nullptr, nullptr};
        g_type_add_interface_static(registered, ATK_TYPE_VALUE, &value_info);
        return registered;
    }();
    return type;
}

}  // namespace

// The name given to ObjectBase makes a GType of the picker's own. Without it, the accessible type
// set below would go to the class shared by all plain drawing areas.
ColorPicker::ColorPicker() : Glib::ObjectBase("VelantisColorPicker") {
    // Before the accessible is first asked for: it is made of this type.
    gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(gobj()), picker_accessible_type());
    set_size_request(kDesignWidth, kDesignHeight);
    // Needed for grab_focus() and with it for the key handler.
    set_can_focus(true);
    set_has_tooltip(true);
    signal_query_tooltip().connect(sigc::mem_fun(*this, &ColorPicker::query_tooltip), false);
    // Another client taking the pointer ends a drag; no release will come.
    signal_grab_broken_event().connect(
        [this](GdkEventGrabBroken*) {
            // Left in a drag, the picker would take later motion as picking. Returning false lets
            // other handlers see the event too.
            drag_ = DragPart::Idle;
            return false;
        },
        false);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_MOTION_MASK |
               Gdk::KEY_PRESS_MASK | Gdk::FOCUS_CHANGE_MASK);
    if (auto accessible = get_accessible()) {
        accessible->set_role(Atk::ROLE_COLOR_CHOOSER);
        accessible->set_name("Color picker");
    }
    // Describes the starting white, for which no setter has run.
    update_accessible();
}

void ColorPicker::set_selected_color(ColorValue color) {
    // Checked before anything is stored, so a throw leaves colour, mark and picture as they were.
    if (color > 0x00FFFFFFu) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(color));
        throw std::runtime_error(std::string("Colour picker: ") + text +
                                 " is not a plain colour (only the low 24 bits may be set)");
    }
    Hsl mark = hsl_of(color);
    // hsl_of() finds no hue in a grey; without this line, choosing a grey would turn the square
    // back to the hue of red.
    if (is_grey(color)) mark.hue = mark_.hue;
    // The value is kept as given, not rebuilt from the mark, because the conversion rounds: red 1
    // with no green or blue has a mark that color_of() turns into red 2.
    color_ = color;
    mark_ = mark;
    update_accessible();
    queue_draw();
}

void ColorPicker::set_accessible_name(const Glib::ustring& name) {
    if (auto accessible = get_accessible()) accessible->set_name(name);
}

// A refused colour throws out of set_selected_color(), so no signal follows it.
void ColorPicker::pick_color(ColorValue color) {
    const ColorValue before = color_;
    set_selected_color(color);
    if (color_ != before) signal_color_changed_.emit();
}

// Call this after color_ and mark_ are both stored: the notification may make a reader ask for the
// value at once, and value_text() uses both.
void ColorPicker::update_accessible() {
    auto accessible = get_accessible();
    if (!accessible) return;
    accessible->set_description(color_description(color_));
    g_object_notify(G_OBJECT(accessible->gobj()), "accessible-value");
}

// Worked out afresh from the current allocation, so that presses, tooltips and drawing agree after
// a resize.
PickerGeometry ColorPicker::geometry() const {
    return PickerGeometry::for_size(get_allocated_width(), get_allocated_height());
}

// Stores the mark as picked instead of deriving it back from the colour, which would lose it: at
// luminance 255 every hue and saturation gives white, yet the ring should stay where the user put
// it.
void ColorPicker::pick(const Hsl& mark) {
    mark_ = mark;
    queue_draw();
    const ColorValue picked = color_of(mark);
    if (picked == color_) {
        update_accessible();  // the value's text tells the mark
        return;
    }
    color_ = picked;
    update_accessible();
    // Last, so that a handler may itself select another colour without being overwritten here.
    signal_color_changed_.emit();
}

// `part` comes from the press, not from the point, so a drag that strays over the other area keeps
// changing what it began with. Points outside the area count as its nearest edge.
void ColorPicker::pick_at(DragPart part, int x, int y) {
    const PickerGeometry g = geometry();
    Hsl mark = mark_;
    if (part == DragPart::Hue) {
        mark.hue = g.hue_at(y);
    } else {
        mark.saturation = g.saturation_at(x);
        mark.luminance = g.luminance_at(y);
    }
    pick(mark);
}

Glib::ustring ColorPicker::tooltip_text_at(int x, int y) const {
    // The same geometry and the same in_hue_half() test as a press, which is what keeps text and
    // pick in step.
    const PickerGeometry g = geometry();
    if (g.in_hue_half(x)) return "Hue: " + std::to_string(g.hue_at(y));
    const Hsl under{mark_.hue, g.saturation_at(x), g.luminance_at(y)};
    return "S: " + std::to_string(under.saturation) + " L: " + std::to_string(under.luminance) +
           "\nHex: " + hex_text(color_of(under));
}

bool ColorPicker::query_tooltip(int x, int y, bool keyboard_tooltip,
                                const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
    // The hex text is color_ itself, which can differ slightly from the colour of the rounded
    // mark.
    if (keyboard_tooltip) {
        // Asked for from the keyboard: tell the selected colour.
        tooltip->set_text("Hue: " + std::to_string(mark_.hue) + "\nS: " + std::to_string(mark_.saturation) +
                          " L: " + std::to_string(mark_.luminance) + "\nHex: " + hex_text(color_));
    } else {
        tooltip->set_text(tooltip_text_at(x, y));
    }
    return true;
}

bool ColorPicker::on_button_press_event(GdkEventButton* event) {
    // Double and triple clicks arrive as extra events after the ordinary presses.
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) {
        return Gtk::DrawingArea::on_button_press_event(event);
    }
    grab_focus();
    // floor() rather than a bare cast, which would pull -0.5 to pixel 0 instead of -1.
    const int x = static_cast<int>(std::floor(event->x));
    const int y = static_cast<int>(std::floor(event->y));
    // Settles the part for the whole drag; motion events only read it.
    drag_ = geometry().in_hue_half(x) ? DragPart::Hue : DragPart::SaturationLuminance;
    pick_at(drag_, x, y);
    return true;
}

bool ColorPicker::on_motion_notify_event(GdkEventMotion* event) {
    if (drag_ == DragPart::Idle) return Gtk::DrawingArea::on_motion_notify_event(event);
    pick_at(drag_, static_cast<int>(std::floor(event->x)), static_cast<int>(std::floor(event->y)));
    return true;
}

bool ColorPicker::on_button_release_event(GdkEventButton* event) {
    // Releasing another button does not end the drag. The release picks nothing itself; the last
    // press or motion already has.
    if (event->button != GDK_BUTTON_PRIMARY || drag_ == DragPart::Idle) {
        return Gtk::DrawingArea::on_button_release_event(event);
    }
    drag_ = DragPart::Idle;
    return true;
}

bool ColorPicker::on_key_press_event(GdkEventKey* event) {
    // The default mask leaves out Caps Lock and Num Lock, so the keys work with either on.
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if ((modifiers & ~GDK_SHIFT_MASK) != 0) return Gtk::DrawingArea::on_key_press_event(event);
    // Shift swaps the step size in opposite directions: arrows go from 1 to 10 percent, Page keys
    // from 15 degrees to 1.
    const bool other_size = (modifiers & GDK_SHIFT_MASK) != 0;
    const int percent = other_size ? kCoarsePercent : kFinePercent;
    const int degrees = other_size ? kFineHue : kCoarseHue;
    Hsl mark = mark_;
    switch (event->keyval) {
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            mark = stepped(mark_, HslPart::Saturation, -percent);
            break;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            mark = stepped(mark_, HslPart::Saturation, percent);
            break;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            mark = stepped(mark_, HslPart::Luminance, -percent);
            break;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            mark = stepped(mark_, HslPart::Luminance, percent);
            break;
        case GDK_KEY_Page_Up:
        case GDK_KEY_KP_Page_Up:
            // Hue grows downwards on the bar, so moving up subtracts.
            mark = stepped(mark_, HslPart::Hue, -degrees);
            break;
        case GDK_KEY_Page_Down:
        case GDK_KEY_KP_Page_Down:
            mark = stepped(mark_, HslPart::Hue, degrees);
            break;
        default:
            // Unused keys such as Tab go on to GTK, which keeps keyboard navigation working.
            return Gtk::DrawingArea::on_key_press_event(event);
    }
    // An arrow at an edge is still ours: it must not move the focus away.
    if (mark != mark_) pick(mark);
    return true;
}

bool ColorPicker::on_focus_in_event(GdkEventFocus* event) {
    // on_draw() shows the focus ring only while focused, so a change of focus needs a redraw.
    queue_draw();
    return Gtk::DrawingArea::on_focus_in_event(event);
}

bool ColorPicker::on_focus_out_event(GdkEventFocus* event) {
    // A drag goes on: with focus following the pointer the window loses the
    // focus as soon as a drag leaves it, and the button grab still holds.
    queue_draw();
    return Gtk::DrawingArea::on_focus_out_event(event);
}

void ColorPicker::draw_sl_area(const Cairo::RefPtr<Cairo::Context>& cr, const PixelArea& area) {
    const PickerGeometry g = geometry();
    // Filling takes a colour conversion per pixel, so the picture is reused while size and hue
    // hold; moving the ring alone does not remake it.
    if (!sl_picture_ || sl_picture_->get_width() != area.width || sl_picture_->get_height() != area.height ||
        sl_picture_hue_ != mark_.hue) {
        sl_picture_ = rgb_picture(area.width, area.height);
        // Cairo requires flush() before its pixels are written directly and mark_dirty()
        // afterwards.
        sl_picture_->flush();
        for (int row = 0; row < area.height; ++row) {
            std::uint32_t* pixels = pixel_row(sl_picture_, row);
            const int luminance = g.luminance_at(area.y + row);
            for (int col = 0; col < area.width; ++col) {
                // Uses the lookups pick_at() uses, in widget coordinates, so each pixel shows the
                // colour a press on it picks.
                pixels[col] = cairo_pixel(color_of({mark_.hue, g.saturation_at(area.x + col), luminance}));
            }
        }
        sl_picture_->mark_dirty();
        sl_picture_hue_ = mark_.hue;
    }
    cr->set_source(sl_picture_, area.x, area.y);
    cr->rectangle(area.x, area.y, area.width, area.height);
    cr->fill();
}

void ColorPicker::draw_hue_bar(const Cairo::RefPtr<Cairo::Context>& cr, const PixelArea& area) {
    const PickerGeometry g = geometry();
    if (!hue_picture_ || hue_picture_->get_width() != area.width ||
        hue_picture_->get_height() != area.height) {
        hue_picture_ = rgb_picture(area.width, area.height);
        hue_picture_->flush();
        for (int row = 0; row < area.height; ++row) {
            std::uint32_t* pixels = pixel_row(hue_picture_, row);
            // Luminance 128 is what hsl_of() gives a pure hue (127.5 rounded up). Hue 0 comes out
            // as #FF0101.
            const std::uint32_t pixel = cairo_pixel(color_of({g.hue_at(area.y + row), kMaxSaturation, 128}));
            for (int col = 0; col < area.width; ++col) pixels[col] = pixel;
        }
        hue_picture_->mark_dirty();
    }
    cr->set_source(hue_picture_, area.x, area.y);
    cr->rectangle(area.x, area.y, area.width, area.height);
    cr->fill();
}

bool ColorPicker::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const int width = get_allocated_width();
    const int height = get_allocated_height();
    const PickerGeometry g = PickerGeometry::for_size(width, height);

    cr->save();
    draw_sl_area(cr, g.sl_area);
    draw_hue_bar(cr, g.hue_bar);

    // Ring around the selected saturation and luminance, centred on the marked
    // pixel; the marked pixel itself stays visible inside it.
    const double ring_x = g.x_of_saturation(mark_.saturation) + 0.5;
    // Half a pixel moves the centre from the pixel's corner to its middle.
    const double ring_y = g.y_of_luminance(mark_.luminance) + 0.5;
    // Without a fresh path, arc() would draw a line from any current point to the ring.
    cr->begin_new_path();
    cr->arc(ring_x, ring_y, 5.0, 0.0, 2.0 * std::numbers::pi);
    stroke_two_tone(cr);

    // Bracket across the hue bar at the selected hue, standing out on both sides.
    const double bar_y = g.y_of_hue(mark_.hue) + 0.5;
    // With the 3 wide stroke the bracket reaches 4 pixels past each side of the bar, which fits
    // the gap on the left and the margin on the right.
    cr->rectangle(g.hue_bar.x - 2.5, bar_y - 2.0, g.hue_bar.width + 5.0, 4.0);
    stroke_two_tone(cr);
    cr->restore();

    // After restore(), so the style's focus ring starts from the context as it was handed in.
    if (has_focus()) get_style_context()->render_focus(cr, 0, 0, width, height);
    return true;
}

}  // namespace velantis
