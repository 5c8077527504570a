#include "platform/gtk_util.h"

namespace velantis {

void add_widget_css(Gtk::Widget& widget, const std::string& css) {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void set_control_shown(Gtk::Widget& control, Gtk::Widget& holder, bool shown) {
    control.set_visible(shown);
    holder.set_visible(shown);
}

std::int64_t monotonic_now() { return g_get_monotonic_time(); }

}  // namespace velantis
