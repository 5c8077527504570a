// A hue and saturation-luminance colour picker: a square of saturation
// (left to right) against luminance (bottom to top, white at the top) for the
// selected hue, and a vertical bar of all hues beside it. The selected colour
// is marked by a ring in the square and a bracket on the bar.
//
// The picker keeps the exact colour value it was given or that the user
// picked; hue, saturation and luminance only place the marks (see hsl.h for
// the scales). Setting a colour by program never emits signal_color_changed().
//
// The user picks with the mouse (press or drag in either part) and with the
// keyboard once the picker has the focus, on the scales people read (whole
// degrees of hue, whole percent of saturation and lightness):
//   Left / Right          saturation - / + 1 %
//   Down / Up             lightness  - / + 1 %
//   Page Up / Page Down   hue - / + 15 degrees (the bar's mark moves up /
//                         down; the hue goes round from 359 to 0)
//   with Shift held       the other size of step: 10 % for the arrows, one
//                         degree for Page Up and Page Down
// Keys with Ctrl or Alt are left to the window (page switching, access keys).
// signal_color_changed() is emitted after each pick that changes the colour
// value; a pick that lands on the colour already selected (a move at an edge,
// a new hue for a grey) moves the mark without a signal.
//
// Screen readers read and set the picker as a value: the colour as the
// number 0xRRGGBB (0 to 0xFFFFFF, in steps of 1), whose text says it in
// words (hsl_value_text: "hue 210°, saturation 80 %, lightness 50 %,
// #1F5FBF"). A value set that way is a pick like any other.
#pragma once

#include <gtkmm.h>

#include <string>

#include "platform/color/color_value.h"
#include "platform/color/hsl.h"

namespace velantis {

namespace testing {
class ColorPickerTestView;
}  // namespace testing

class ColorPicker : public Gtk::DrawingArea {
  public:
    ColorPicker();

    ColorValue get_selected_color() const { return color_; }

    // Selects the colour, marks it, and reads back exactly as given. Emits no
    // signal. A grey keeps the hue shown before. Throws std::runtime_error for
    // a value with bits above the 24 colour bits (a system colour must be
    // resolved to a plain one first).
    void set_selected_color(ColorValue color);

    // Selects the colour as the user's pick: the marks move to it (a grey
    // keeps the hue shown before) and signal_color_changed() is emitted when
    // it differs from the selected one. Throws as set_selected_color() does.
    void pick_color(ColorValue color);

    // What screen readers read as the picker's value (see above).
    std::string value_text() const { return hsl_value_text(color_, mark_); }

    // Emitted after the user has picked a different colour.
    sigc::signal<void()>& signal_color_changed() { return signal_color_changed_; }

    // The name screen readers announce for the picker ("Color picker" until
    // set). The accessible description always tells the selected colour, as
    // color_description() writes it.
    void set_accessible_name(const Glib::ustring& name);

    // The tooltip text for a point of the widget: "Hue: <h>" over the hue bar,
    // "S: <s> L: <l>", a line feed, "Hex: #RRGGBB" elsewhere; the values are
    // those a press at that point would pick.
    Glib::ustring tooltip_text_at(int x, int y) const;

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_button_release_event(GdkEventButton* event) override;
    bool on_motion_notify_event(GdkEventMotion* event) override;
    bool on_key_press_event(GdkEventKey* event) override;
    bool on_focus_in_event(GdkEventFocus* event) override;
    bool on_focus_out_event(GdkEventFocus* event) override;

  private:
    friend class testing::ColorPickerTestView;

    enum class DragPart { Idle, SaturationLuminance, Hue };

    bool query_tooltip(int x, int y, bool keyboard_tooltip, const Glib::RefPtr<Gtk::Tooltip>& tooltip);
    PickerGeometry geometry() const;
    // Moves the marks to a user's pick and emits the signal if the colour changed.
    void pick(const Hsl& mark);
    void pick_at(DragPart part, int x, int y);
    void update_accessible();

    void draw_sl_area(const Cairo::RefPtr<Cairo::Context>& cr, const PixelArea& area);
    void draw_hue_bar(const Cairo::RefPtr<Cairo::Context>& cr, const PixelArea& area);

    ColorValue color_ = kWhite;
    Hsl mark_ = hsl_of(kWhite);
    DragPart drag_ = DragPart::Idle;
    sigc::signal<void()> signal_color_changed_;

    // Pictures of the two areas, remade when the size or (for the square) the hue changes.
    Cairo::RefPtr<Cairo::ImageSurface> sl_picture_;
    int sl_picture_hue_ = -1;
    Cairo::RefPtr<Cairo::ImageSurface> hue_picture_;
};

}  // namespace velantis
