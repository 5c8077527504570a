// The About page: the version, what the tool measures, where its settings
// live, and how the times are taken on this display.
#pragma once

#include <gtkmm.h>

#include <string>

namespace velantis {

class AboutPage {
  public:
    explicit AboutPage(const Glib::RefPtr<Gtk::Builder>& builder);

    [[nodiscard]] Gtk::Widget& page() { return page_; }
    // Writes the page's text, naming the settings files in use (the lab's
    // file when there is one). An unreadable
    // version record leaves the page empty and throws.
    void fill(const std::string& settings_path, const std::string& lab_settings_path);
    void set_timing_line(const std::string& text) { timing_line_.set_text(text); }

  private:
    Gtk::Box& page_;
    Gtk::TextView& text_;
    Gtk::Label& timing_line_;
};

}  // namespace velantis
