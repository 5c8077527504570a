// The Options page: the delay range and the trial count in three numeric
// edits (a key filter, and a check when the keyboard focus leaves an edit or
// Enter is pressed), the display switches, the stimulus colour and the data
// folder (chosen with the desktop's folder chooser). The stimulus colour is
// picked in the colour picker or typed beside it (#RRGGBB or a colour name,
// checked like a number when Enter is pressed or the field is left). Every
// accepted change goes into the run's options at once.
#pragma once

#include <gtkmm.h>
#include <gtkmm/filechoosernative.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/edit_checks.h"
#include "app/page_host.h"
#include "app/run/run.h"
#include "platform/color/color_picker.h"
#include "platform/gtk_util.h"

namespace velantis {

class OptionsPage {
  public:
    OptionsPage(const Glib::RefPtr<Gtk::Builder>& builder, Run& run, PageHost& host);
    ~OptionsPage();
    OptionsPage(const OptionsPage&) = delete;
    OptionsPage& operator=(const OptionsPage&) = delete;

    [[nodiscard]] Gtk::Widget& page() { return page_; }
    void scale(double density);
    // Fills the page with the options in force (whatever was typed before).
    void fill();
    // Runs the check of the edit that has the keyboard focus, as leaving it
    // would; false when the typed value was rejected (or a check is under way).
    bool confirm_focused_edit();
    // The session ends with nobody left to read a message: the focused
    // edit's typed value is taken as leaving the edit would take it, and one
    // its check rejects gives way to the value the check puts back, silently.
    void take_focused_edit();

  private:
    // A numeric edit and the option it sets.
    struct NumericEdit {
        Gtk::Entry& entry;
        std::int32_t Options::*value;
        CheckResult (*check)(std::string_view text, const Options& in_force, std::int32_t saved);
        std::int32_t saved = 0;  // the last accepted value, put back when a typed one is rejected
    };

    NumericEdit* edit_of(const Gtk::Widget* widget);
    void on_focus_changed(Gtk::Widget* focus);
    bool on_key(NumericEdit& edit, const GdkEventKey& event);
    void check(NumericEdit& edit);
    // The colour typed: taken as the picker's pick, or refused and put back.
    void check_color();
    // Checks the edit if it is one of those checked on leaving.
    void check_edit(const Gtk::Widget* widget);
    void put_back(Gtk::Entry& entry, const std::string& saved_text, const std::string& message);
    void connect_switch(Gtk::CheckButton& check, bool Options::*value);
    void show_color(ColorValue color);
    void show_data_folder();
    void choose_data_folder();

    Run& run_;
    PageHost& host_;
    TabOrderFixed& page_;
    std::array<NumericEdit, 3> edits_;
    Gtk::CheckButton& auto_view_data_table_;
    Gtk::CheckButton& show_instructions_;
    Gtk::CheckButton& show_fixation_point_;
    Gtk::CheckButton& show_virtual_buttons_;
    ColorPicker color_picker_;
    Gtk::DrawingArea& color_swatch_;
    Gtk::Label& color_value_;
    Gtk::Entry& color_entry_;
    Gtk::Label& data_folder_value_;
    Gtk::Button& data_folder_button_;
    Glib::RefPtr<Gtk::FileChooserNative> folder_chooser_;

    Gtk::Widget* focus_ = nullptr;
    // A rejected value's message is on its way: from the check that rejected
    // it until the message has been answered and the edit has the focus back.
    // No other check runs meanwhile, not even of an edit the focus leaves then.
    // This is a state that lasts across events (the key or click that left the
    // edit, the message box's own loop, the focus coming back), not a change
    // the program makes to its widgets, so blocking the connections cannot
    // stand for it: the focus handler must still note where the focus is, the
    // key filter must still work, and confirm_focused_edit(), which no signal
    // calls, must still answer "not confirmed" while the message is pending.
    bool checking_ = false;
    bool rejected_ = false;
    sigc::connection put_back_idle_;
    std::vector<sigc::connection> connections_;
};

}  // namespace velantis
