// Small GTK helpers shared by the window code.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velantis {

// The widget with this id in the layout; a missing or mistyped id is a fault
// of the build, reported by name.
template <class W>
W& widget_from(const Glib::RefPtr<Gtk::Builder>& builder, const char* id) {
    W* widget = nullptr;
    builder->get_widget(id, widget);
    if (widget == nullptr) throw std::runtime_error(std::string("The window layout has no control ") + id);
    return *widget;
}

// The widget of a class of our own with this id in the layout.
template <class W>
W& derived_widget_from(const Glib::RefPtr<Gtk::Builder>& builder, const char* id) {
    W* widget = nullptr;
    builder->get_widget_derived(id, widget);
    if (widget == nullptr) throw std::runtime_error(std::string("The window layout has no control ") + id);
    return *widget;
}

// Shows a modal message box with one button over `parent` and waits for it
// to close. Bytes of the text that are no UTF-8 (a file name, a system
// message) are shown as replacement characters.
void show_message(Gtk::Window& parent, const std::string& text, Gtk::MessageType type = Gtk::MESSAGE_INFO);

// Adds a style sheet that applies to one widget only.
void add_widget_css(Gtk::Widget& widget, const std::string& css);

// Scales the places and requested sizes of a fixed container's children by
// `factor`: design pixels at 96 dpi onto the screen's pixel density.
void scale_fixed_layout(Gtk::Fixed& fixed, double factor);

// Shows or hides a control together with the event box that holds it.
void set_control_shown(Gtk::Widget& control, Gtk::Widget& holder, bool shown);

// Blocks signal connections for as long as it lives: a change the program makes to its own
// widgets meanwhile reaches none of their handlers. At its end each connection is given back the
// state it had, so one that was blocked already stays blocked, and guards may nest.
class ScopedBlock {
  public:
    explicit ScopedBlock(const std::vector<sigc::connection>& connections);
    ~ScopedBlock();
    ScopedBlock(const ScopedBlock&) = delete;
    ScopedBlock& operator=(const ScopedBlock&) = delete;

  private:
    struct Held {
        sigc::connection connection;  // a copy: it blocks the same slot as the original
        bool was_blocked = false;
    };
    std::vector<Held> held_;
};

}  // namespace velantis

namespace velantis {

// Tab and Shift+Tab in a container whose controls go in a given order rather
// than by their places on the screen: moves the focus to the next control of
// `order` that can take it and says whether there was one (past the last,
// the focus leaves the container). Nothing for another direction or an empty
// order: the container's own rule applies.
std::optional<bool> focus_in_tab_order(Gtk::Widget& container, const std::vector<Gtk::Widget*>& order,
                                       Gtk::DirectionType direction);

// A fixed-position container whose Tab and Shift+Tab move the focus through
// its controls in a given order rather than by their places on the screen.
class TabOrderFixed : public Gtk::Fixed {
  public:
    TabOrderFixed(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
    void set_tab_order(std::vector<Gtk::Widget*> order) { order_ = std::move(order); }

  protected:
    bool on_focus(Gtk::DirectionType direction) override;

  private:
    std::vector<Gtk::Widget*> order_;
};

}  // namespace velantis
