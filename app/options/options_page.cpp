#include "app/options/options_page.h"

#include <gdk/gdkkeysyms.h>

#include <optional>
#include <string>

#include "app/options/key_filter.h"
#include "app/run/data_folder_option.h"
#include "platform/color/hsl.h"
#include "platform/color/named_colors.h"
#include "platform/text/utf8_repair.h"

namespace velantis {

namespace {

// GDK key values onto the virtual key numbers of the key filter; a key not
// listed is none of them (0) and is discarded.
std::uint16_t virtual_key_of(guint keyval) {
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9)
        return static_cast<std::uint16_t>(kVk0 + (keyval - GDK_KEY_0));
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) {
        return static_cast<std::uint16_t>(kVkNumpad0 + (keyval - GDK_KEY_KP_0));
    }
    switch (keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            return kVkReturn;
        case GDK_KEY_BackSpace:
            return kVkBack;
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete:
            return kVkDelete;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return kVkLeft;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            return kVkRight;
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
            return kVkTab;
        default:
            return 0;
    }
}

// Copy, paste, cut and select-all keep working; what they bring in is checked
// on confirm like typed text.
bool is_clipboard_shortcut(const GdkEventKey& event) {
    if ((event.state & GDK_CONTROL_MASK) == 0) return false;
    switch (gdk_keyval_to_lower(event.keyval)) {
        case GDK_KEY_c:
        case GDK_KEY_v:
        case GDK_KEY_x:
        case GDK_KEY_a:
        case GDK_KEY_Insert:
            return true;
        default:
            return false;
    }
}

CheckResult check_from(std::string_view text, const Options& in_force, std::int32_t saved) {
    return check_delay_from(text, in_force.delay_to_ms, saved);
}
CheckResult check_to(std::string_view text, const Options& in_force, std::int32_t saved) {
    return check_delay_to(text, in_force.delay_from_ms, saved);
}
CheckResult check_count(std::string_view text, const Options&, std::int32_t saved) {
    return check_trial_count(text, saved);
}

constexpr const char* kColorRefusal = "Please enter a color as #RRGGBB or by its name, such as clRed";

}  // namespace

OptionsPage::OptionsPage(const Glib::RefPtr<Gtk::Builder>& builder, Run& run, PageHost& host)
    : run_(run),
      host_(host),
      page_(derived_widget_from<TabOrderFixed>(builder, "options_page")),
      edits_{NumericEdit{widget_from<Gtk::Entry>(builder, "delay_from_edit"), &Options::delay_from_ms,
                         check_from},
             NumericEdit{widget_from<Gtk::Entry>(builder, "delay_to_edit"), &Options::delay_to_ms, check_to},
             NumericEdit{widget_from<Gtk::Entry>(builder, "trial_count_edit"), &Options::trial_count,
                         check_count}},
      auto_view_data_table_(widget_from<Gtk::CheckButton>(builder, "auto_view_data_table_check")),
      show_instructions_(widget_from<Gtk::CheckButton>(builder, "show_instructions_check")),
      show_fixation_point_(widget_from<Gtk::CheckButton>(builder, "show_fixation_point_check")),
      show_virtual_buttons_(widget_from<Gtk::CheckButton>(builder, "show_virtual_buttons_check")),
      color_swatch_(widget_from<Gtk::DrawingArea>(builder, "stimulus_color_swatch")),
      color_value_(widget_from<Gtk::Label>(builder, "stimulus_color_value")),
      color_entry_(widget_from<Gtk::Entry>(builder, "stimulus_color_entry")),
      data_folder_value_(widget_from<Gtk::Label>(builder, "data_folder_value")),
      data_folder_button_(widget_from<Gtk::Button>(builder, "data_folder_button")) {
    auto& slot = widget_from<Gtk::Box>(builder, "stimulus_color_picker_slot");
    color_picker_.set_name("stimulus_color_picker");
    color_picker_.set_tooltip_text("Stimulus color");
    color_picker_.set_accessible_name("Stimulus color");
    slot.pack_start(color_picker_, Gtk::PACK_EXPAND_WIDGET);
    color_picker_.show();
    // The caption's access key gives the picker the focus, and names it for screen readers.
    widget_from<Gtk::Label>(builder, "stimulus_color_caption").set_mnemonic_widget(color_picker_);
    // Down the left column, then down the right one; each row left to right.
    page_.set_tab_order({&edits_[0].entry, &edits_[1].entry, &edits_[2].entry, &auto_view_data_table_,
                         &show_instructions_, &show_fixation_point_, &show_virtual_buttons_,
                         &data_folder_button_, &color_picker_, &color_entry_});
    fill();

    for (NumericEdit& edit : edits_) {
        connections_.push_back(edit.entry.signal_key_press_event().connect(
            [this, &edit](GdkEventKey* event) { return on_key(edit, *event); }, false));
    }
    connections_.push_back(
        host_.window().signal_set_focus().connect([this](Gtk::Widget* focus) { on_focus_changed(focus); }));
    connect_switch(auto_view_data_table_, &Options::auto_view_data_table);
    connect_switch(show_instructions_, &Options::show_instructions);
    connect_switch(show_fixation_point_, &Options::show_fixation_point);
    connect_switch(show_virtual_buttons_, &Options::show_virtual_buttons);
    connections_.push_back(color_picker_.signal_color_changed().connect([this] {
        Options options = run_.options();
        options.stimulus_color = color_picker_.get_selected_color();
        run_.set_options(options);
        show_color(options.stimulus_color);
    }));
    connections_.push_back(color_entry_.signal_activate().connect([this] {
        if (!checking_) check_color();
    }));
    connections_.push_back(data_folder_button_.signal_clicked().connect([this] { choose_data_folder(); }));
    connections_.push_back(
        color_swatch_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
            const ColorValue color = run_.options().stimulus_color;
            cr->set_source_rgb(red_of(color) / 255.0, green_of(color) / 255.0, blue_of(color) / 255.0);
            cr->paint();
            // A grey frame keeps a black or white swatch visible on any theme.
            cr->set_source_rgb(0.5, 0.5, 0.5);
            cr->set_line_width(1);
            cr->rectangle(0.5, 0.5, color_swatch_.get_allocated_width() - 1,
                          color_swatch_.get_allocated_height() - 1);
            cr->stroke();
            return true;
        }));
}

OptionsPage::~OptionsPage() {
    if (folder_chooser_) folder_chooser_->hide();
    put_back_idle_.disconnect();
    for (auto& connection : connections_) connection.disconnect();
}

void OptionsPage::scale(double density) { scale_fixed_layout(page_, density); }

void OptionsPage::connect_switch(Gtk::CheckButton& check, bool Options::*value) {
    connections_.push_back(check.signal_toggled().connect([this, &check, value] {
        Options options = run_.options();
        options.*value = check.get_active();
        run_.set_options(options);
    }));
}

// None of the page's handlers runs while the options go into the widgets: a
// switch's would write back the value just read, and no check runs on a value
// being put in.
void OptionsPage::fill() {
    const ScopedBlock quiet(connections_);
    const Options options = run_.options();
    auto_view_data_table_.set_active(options.auto_view_data_table);
    show_instructions_.set_active(options.show_instructions);
    show_fixation_point_.set_active(options.show_fixation_point);
    show_virtual_buttons_.set_active(options.show_virtual_buttons);
    color_picker_.set_selected_color(options.stimulus_color);
    show_color(options.stimulus_color);
    show_data_folder();
    for (NumericEdit& edit : edits_) {
        edit.saved = options.*edit.value;
        edit.entry.set_text(integer_text(edit.saved));
    }
}

// The colour in force beside the picker, as a swatch and as "#RRGGBB", in
// the label and in the field (whatever was typed there).
void OptionsPage::show_color(ColorValue color) {
    color_value_.set_text(hex_text(color));
    color_entry_.set_text(hex_text(color));
    color_swatch_.queue_draw();
}

void OptionsPage::show_data_folder() {
    const std::string folder = utf8_repaired(data_folder_in_force(run_.options()));
    data_folder_value_.set_text(folder);
    data_folder_value_.set_tooltip_text(folder);
}

// The desktop's folder chooser, opened on the folder in force; the folder
// chosen takes effect from the next data file made. A folder the settings file
// could not keep is refused with a message, and the one in force stays.
void OptionsPage::choose_data_folder() {
    folder_chooser_ =
        Gtk::FileChooserNative::create("Choose the data folder", host_.window(),
                                       Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
    folder_chooser_->set_modal(true);
    folder_chooser_->set_create_folders(true);
    const std::string in_force = data_folder_in_force(run_.options());
    if (Glib::file_test(in_force, Glib::FILE_TEST_IS_DIR)) folder_chooser_->set_current_folder(in_force);
    folder_chooser_->signal_response().connect([this](int response) {
        const std::string chosen = response == Gtk::RESPONSE_ACCEPT ? folder_chooser_->get_filename() : "";
        folder_chooser_->hide();
        if (chosen.empty()) return;
        if (const std::optional<std::string> refusal = data_folder_refusal(chosen)) {
            show_message(host_.window(), *refusal, Gtk::MESSAGE_WARNING);
            return;
        }
        Options options = run_.options();
        options.data_folder = chosen;
        run_.set_options(options);
        show_data_folder();
    });
    folder_chooser_->show();
}

OptionsPage::NumericEdit* OptionsPage::edit_of(const Gtk::Widget* widget) {
    for (NumericEdit& edit : edits_) {
        if (&edit.entry == widget) return &edit;
    }
    return nullptr;
}

void OptionsPage::check_edit(const Gtk::Widget* widget) {
    if (NumericEdit* edit = edit_of(widget)) {
        check(*edit);
    } else if (widget == &color_entry_) {
        check_color();
    }
}

bool OptionsPage::confirm_focused_edit() {
    rejected_ = false;
    if (checking_) return false;
    check_edit(focus_);
    return !rejected_;
}

void OptionsPage::take_focused_edit() {
    if (focus_ == &color_entry_) {
        // A colour typed that is no colour gives way to the one in force.
        if (const std::optional<ColorValue> color = parse_color_entry(color_entry_.get_text().raw())) {
            Options options = run_.options();
            options.stimulus_color = *color;
            run_.set_options(options);
        }
        return;
    }
    NumericEdit* edit = edit_of(focus_);
    if (edit == nullptr) return;
    const CheckResult result = edit->check(edit->entry.get_text().raw(), run_.options(), edit->saved);
    Options options = run_.options();
    options.*edit->value = result.value;
    run_.set_options(options);
    edit->saved = result.value;
}

// The keyboard focus changed inside the window. Leaving an edit runs its
// check; the window as a whole losing the focus (another window, a message
// box) changes no focus widget and checks nothing. Entering an edit takes the
// value in force as the one to put back.
void OptionsPage::on_focus_changed(Gtk::Widget* focus) {
    Gtk::Widget* previous = focus_;
    focus_ = focus;
    if (previous == focus) return;
    if (!checking_) check_edit(previous);
    if (focus_ != focus) return;  // a check moved the focus back already
    if (NumericEdit* entered = edit_of(focus)) entered->saved = run_.options().*entered->value;
}

// Returns true when the key is discarded; Enter runs the edit's check and then
// goes on to the edit.
bool OptionsPage::on_key(NumericEdit& edit, const GdkEventKey& event) {
    if (is_clipboard_shortcut(event)) return false;
    switch (filter_key(virtual_key_of(event.keyval), edit.entry.get_text().bytes())) {
        case KeyVerdict::Pass:
            return false;
        case KeyVerdict::Confirm:
            if (!checking_) check(edit);
            return false;
        case KeyVerdict::Discard:
            return true;
    }
    return true;
}

// A rejected value puts the last accepted one back in force.
void OptionsPage::check(NumericEdit& edit) {
    const CheckResult result = edit.check(edit.entry.get_text().raw(), run_.options(), edit.saved);
    Options options = run_.options();
    options.*edit.value = result.value;
    run_.set_options(options);
    if (result.accepted) {
        edit.saved = result.value;
    } else {
        put_back(edit.entry, integer_text(result.value), result.message);
    }
}

// A colour typed is picked as if in the picker, whose handler puts it in
// force; the field then shows it as "#RRGGBB". Anything else is refused, and
// the colour in force stays.
void OptionsPage::check_color() {
    const std::optional<ColorValue> color = parse_color_entry(color_entry_.get_text().raw());
    if (!color) {
        put_back(color_entry_, hex_text(run_.options().stimulus_color), kColorRefusal);
        return;
    }
    color_picker_.pick_color(*color);
    show_color(run_.options().stimulus_color);
}

void OptionsPage::put_back(Gtk::Entry& entry, const std::string& saved_text, const std::string& message) {
    rejected_ = true;
    checking_ = true;
    // The message comes once the key or click that left the edit has been
    // handled to its end, so nothing after it moves the focus again, and no
    // handler runs inside the message box's own loop.
    put_back_idle_.disconnect();
    put_back_idle_ = Glib::signal_idle().connect([this, &entry, saved_text, message] {
        show_message(host_.window(), message, Gtk::MESSAGE_WARNING);
        entry.set_text(saved_text);
        host_.show_page(Page::Options);
        entry.grab_focus();
        entry.select_region(0, -1);
        checking_ = false;
        return false;
    });
}

}  // namespace velantis
