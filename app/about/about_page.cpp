/*
 * Looks up the About page's widgets once, when built, and writes the whole text anew on each fill;
 * the timing line is a label of its own.
 */
#include "app/about/about_page.h"

#include "app/about/about_text.h"
#include "build_settings.h"
#include "platform/gtk_util.h"
#include "platform/version_info.h"

namespace velantis {

AboutPage::AboutPage(const Glib::RefPtr<Gtk::Builder>& builder)
    : page_(widget_from<Gtk::Box>(builder, "about_page")),
      text_(widget_from<Gtk::TextView>(builder, "about_text")),
      timing_line_(widget_from<Gtk::Label>(builder, "timing_line")) {
    text_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
}

void AboutPage::fill(const std::string& settings_path, const std::string& lab_settings_path) {
    auto buffer = text_.get_buffer();
    // Cleared before the version record is read, so that a throw from there cannot leave the text
    // of an earlier fill standing.
    buffer->set_text("");
    const std::string version = product_version_from_record(read_version_record());
    const AboutStrings strings{build::kMakerStatement, build::kMakerWebAddress,
                               build::kOtherProductWebAddress};
    buffer->set_text(about_text(about_lines(version, settings_path, lab_settings_path, strings)));
}

}  // namespace velantis
