/*
 * Quiets signal handlers during the program's own changes, styles and scales widgets, shows
 * message boxes and moves the keyboard focus in a set order. The helpers stand alone except for
 * the focus pair: GTK calls TabOrderFixed::on_focus, which hands its stored list to
 * focus_in_tab_order and falls back on Gtk::Fixed when that gives no answer.
 */
#include "platform/gtk_util.h"

#include "platform/text/utf8_repair.h"

namespace velantis {

ScopedBlock::ScopedBlock(const std::vector<sigc::connection>& connections) {
    held_.reserve(connections.size());
    for (sigc::connection connection : connections) {
        const bool was_blocked = connection.block();
        held_.push_back({connection, was_blocked});
    }
}

ScopedBlock::~ScopedBlock() {
    // Goes backwards because a connection listed twice is held first as unblocked, then as
    // blocked; the first record must be restored last.
    for (auto held = held_.rbegin(); held != held_.rend(); ++held) held->connection.block(held->was_blocked);
}

void add_widget_css(Gtk::Widget& widget, const std::string& css) {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void show_message(Gtk::Window& parent, const std::string& text, Gtk::MessageType type) {
    // The false turns markup off, so a < in the text shows as itself.
    Gtk::MessageDialog dialog(parent, utf8_repaired(text), false, type, Gtk::BUTTONS_OK, true);
    dialog.set_title("Velantis");
    dialog.run();
}

void scale_fixed_layout(Gtk::Fixed& fixed, double factor) {
    const auto scaled = [factor](int value) {
        // Rounds halves away from zero, since the cast only cuts off: 15 * 1.5 = 22.5 gives 23,
        // and -3 * 1.5 = -4.5 gives -5.
        return static_cast<int>(value * factor + (value < 0 ? -0.5 : 0.5));
    };
    for (Gtk::Widget* child : fixed.get_children()) {
        fixed.move(*child, scaled(fixed.child_property_x(*child)), scaled(fixed.child_property_y(*child)));
        int width = 0;
        int height = 0;
        child->get_size_request(width, height);
        // A size of -1 means no request in GTK and must not be scaled into another number.
        child->set_size_request(width > 0 ? scaled(width) : width, height > 0 ? scaled(height) : height);
    }
}

void set_control_shown(Gtk::Widget& control, Gtk::Widget& holder, bool shown) {
    control.set_visible(shown);
    holder.set_visible(shown);
}

}  // namespace velantis

namespace velantis {

TabOrderFixed::TabOrderFixed(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&)
    : Gtk::Fixed(object) {}

std::optional<bool> focus_in_tab_order(Gtk::Widget& container, const std::vector<Gtk::Widget*>& order,
                                       Gtk::DirectionType direction) {
    const bool forward = direction == Gtk::DIR_TAB_FORWARD;
    if (order.empty() || (!forward && direction != Gtk::DIR_TAB_BACKWARD)) return std::nullopt;
    const auto* window = dynamic_cast<Gtk::Window*>(container.get_toplevel());
    const Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
    const int count = static_cast<int>(order.size());
    int index = -1;
    for (int i = 0; i < count; ++i) {
        Gtk::Widget* control = order[static_cast<std::size_t>(i)];
        // The focus may sit on a child inside a listed control, which then counts as the current
        // one.
        if (focus != nullptr && (focus == control || focus->is_ancestor(*control))) index = i;
    }
    const int step = forward ? 1 : -1;
    // Without a current control the walk starts at the end it comes in by; from index 0, Shift+Tab
    // starts at -1 and ends at once.
    for (int next = index < 0 ? (forward ? 0 : count - 1) : index + step; next >= 0 && next < count;
         next += step) {
        Gtk::Widget* candidate = order[static_cast<std::size_t>(next)];
        if (candidate->is_visible() && candidate->is_sensitive() && candidate->get_can_focus()) {
            candidate->grab_focus();
            return true;
        }
    }
    return false;  // past the last control: the focus leaves the container
}

bool TabOrderFixed::on_focus(Gtk::DirectionType direction) {
    // An optional holding false is still an answer and is returned; only an empty one reaches the
    // GTK rule.
    if (const std::optional<bool> moved = focus_in_tab_order(*this, order_, direction)) return *moved;
    return Gtk::Fixed::on_focus(direction);
}

}  // namespace velantis
