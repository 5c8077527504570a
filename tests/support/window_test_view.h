// What the window's tests may read and do beyond real input: the controls by
// their layout ids, the run, what the table shows, and the close request a
// window manager would make.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/main_window.h"
#include "platform/color/color_picker.h"
#include "platform/gtk_util.h"

namespace velantis::testing {

class WindowTestView {
  public:
    explicit WindowTestView(MainWindow& window) : window_(window) {}

    // A control of the layout by its id ("trial_count_edit", "pages", ...).
    template <class W>
    W& widget(const char* id) const {
        return widget_from<W>(window_.builder_, id);
    }
    [[nodiscard]] const Run& run() const { return window_.run_; }

    [[nodiscard]] Page current_page() const {
        return static_cast<Page>(widget<Gtk::Notebook>("pages").get_current_page());
    }
    // As a click on the page's tab would.
    void show_page(Page page) const {
        widget<Gtk::Notebook>("pages").set_current_page(static_cast<int>(page));
    }

    // What the data table shows: a cell's text (1-based rows, columns 0 to 2),
    // the empty text outside the table; the number of rows.
    [[nodiscard]] std::string cell(int row, int column) const {
        auto model = widget<Gtk::TreeView>("trials_table").get_model();
        if (!model || row < 1 || row > row_count() || column < 0 || column > 2) return {};
        Glib::ustring text;
        model->children()[static_cast<unsigned>(row - 1)]->get_value(column, text);
        return text.raw();
    }
    [[nodiscard]] int row_count() const {
        auto model = widget<Gtk::TreeView>("trials_table").get_model();
        return model ? static_cast<int>(model->children().size()) : 0;
    }

    [[nodiscard]] std::string instructions() const {
        return widget<Gtk::Label>("instructions_label").get_text();
    }
    [[nodiscard]] StimulusPath stimulus_path() const { return window_.experiment_.stimulus_path(); }
    // What the data file's "#" lines would say of the display now.
    [[nodiscard]] std::optional<DisplayFacts> display_facts() const {
        return window_.experiment_.display_facts();
    }
    [[nodiscard]] bool disc_shown() const { return widget<Gtk::Image>("disc_image").is_visible(); }
    // The stimulus picture the disc shows.
    [[nodiscard]] Cairo::RefPtr<Cairo::ImageSurface> disc_picture() const {
        const auto surface = widget<Gtk::Image>("disc_image").property_surface().get_value();
        if (!surface || cairo_surface_get_type(surface->cobj()) != CAIRO_SURFACE_TYPE_IMAGE) return {};
        return Cairo::RefPtr<Cairo::ImageSurface>(new Cairo::ImageSurface(surface->cobj(), false));
    }
    [[nodiscard]] ColorPicker& color_picker() const {
        auto children = widget<Gtk::Box>("stimulus_color_picker_slot").get_children();
        auto* picker = children.empty() ? nullptr : dynamic_cast<ColorPicker*>(children.front());
        if (picker == nullptr) throw std::runtime_error("the Options page has no colour picker");
        return *picker;
    }

    // Waits until the data file's writer has done all that was asked of it,
    // and has the Data page show where that left the run.
    bool data_file_written() const {
        using namespace std::chrono_literals;
        if (!window_.data_.recorder_.wait_until_caught_up(std::chrono::steady_clock::now() + 30s))
            return false;
        window_.data_.show_file_state();
        return true;
    }

    // The window manager's close button: true when the window may close.
    bool request_close() const { return window_.on_close_request(); }

  private:
    MainWindow& window_;
};

}  // namespace velantis::testing
