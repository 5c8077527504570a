// The Options page: filling it, the numeric edits' key filter and checks, and
// the display switches.
#include <gdk/gdkkeysyms.h>

#include "app/main_form.h"
#include "app/options/edit_checks.h"
#include "app/options/key_filter.h"
#include "platform/gtk_util.h"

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

}  // namespace

void TMainForm::TabItemOptionsShow() {
    SharedState& s = shared();
    start_exit_.block();
    end_exit_.block();
    number_exit_.block();
    ShowInstructionsCheckBox.set_active(InstructionsLabel.get_visible());
    ShowFixationPointCheckBox.set_active(FixationPointImage.get_visible());
    s.NUMBER_OF_MEASUREMENTS_SAVED = s.NUMBER_OF_MEASUREMENTS;
    s.DELAY_FOR_STIMULUS_SHOWUP_START_SAVED = s.DELAY_FOR_STIMULUS_SHOWUP_START;
    s.DELAY_FOR_STIMULUS_SHOWUP_END_SAVED = s.DELAY_FOR_STIMULUS_SHOWUP_END;
    NumberOfMeasurementsEdit.set_text(integer_text(s.NUMBER_OF_MEASUREMENTS));
    DelayForStimulusShowupStartEdit.set_text(integer_text(s.DELAY_FOR_STIMULUS_SHOWUP_START));
    DelayForStimulusShowupEndEdit.set_text(integer_text(s.DELAY_FOR_STIMULUS_SHOWUP_END));
    start_exit_.unblock();
    end_exit_.unblock();
    number_exit_.unblock();
}

bool TMainForm::ConfirmFocusedEdit() {
    edit_rejected_ = false;
    if (checking_edit_) return false;
    if (focus_widget_ == &DelayForStimulusShowupStartEdit) start_exit_signal_.emit();
    if (focus_widget_ == &DelayForStimulusShowupEndEdit) end_exit_signal_.emit();
    if (focus_widget_ == &NumberOfMeasurementsEdit) number_exit_signal_.emit();
    return !edit_rejected_;
}

void TMainForm::DelayForStimulusShowupStartEditEnter() {
    shared().DELAY_FOR_STIMULUS_SHOWUP_START_SAVED = shared().DELAY_FOR_STIMULUS_SHOWUP_START;
}
void TMainForm::DelayForStimulusShowupEndEditEnter() {
    shared().DELAY_FOR_STIMULUS_SHOWUP_END_SAVED = shared().DELAY_FOR_STIMULUS_SHOWUP_END;
}
void TMainForm::NumberOfMeasurementsEditEnter() {
    shared().NUMBER_OF_MEASUREMENTS_SAVED = shared().NUMBER_OF_MEASUREMENTS;
}

// The keyboard focus changed inside this window. Leaving an edit runs its
// check; the window as a whole losing the focus (another window, a message
// box) changes no focus widget and checks nothing.
void TMainForm::on_focus_changed(Gtk::Widget* focus) {
    Gtk::Widget* previous = focus_widget_;
    focus_widget_ = focus;
    if (previous == focus) return;
    if (!checking_edit_) {
        if (previous == &DelayForStimulusShowupStartEdit) start_exit_signal_.emit();
        if (previous == &DelayForStimulusShowupEndEdit) end_exit_signal_.emit();
        if (previous == &NumberOfMeasurementsEdit) number_exit_signal_.emit();
    }
    if (focus_widget_ != focus) return;  // a check moved the focus back already
    if (focus == &DelayForStimulusShowupStartEdit) DelayForStimulusShowupStartEditEnter();
    if (focus == &DelayForStimulusShowupEndEdit) DelayForStimulusShowupEndEditEnter();
    if (focus == &NumberOfMeasurementsEdit) NumberOfMeasurementsEditEnter();
}

void TMainForm::put_back(Gtk::Entry& edit, std::int32_t saved, const std::string& message) {
    edit_rejected_ = true;
    checking_edit_ = true;
    // The message comes once the key or click that left the edit has been
    // handled to its end, so nothing after it moves the focus again, and no
    // handler runs inside the message box's own loop.
    put_back_idle_.disconnect();
    put_back_idle_ = Glib::signal_idle().connect([this, &edit, saved, message] {
        ShowMessage(message, Gtk::MESSAGE_WARNING);
        edit.set_text(integer_text(saved));
        const int options_page = PageControl1.page_num(TabItemOptions);
        if (PageControl1.get_current_page() != options_page) PageControl1.set_current_page(options_page);
        edit.grab_focus();
        edit.select_region(0, -1);
        checking_edit_ = false;
        return false;
    });
}

void TMainForm::DelayForStimulusShowupStartEditExit() {
    SharedState& s = shared();
    const CheckResult result =
        check_delay_start(DelayForStimulusShowupStartEdit.get_text().raw(), s.DELAY_FOR_STIMULUS_SHOWUP_END,
                          s.DELAY_FOR_STIMULUS_SHOWUP_START_SAVED);
    s.DELAY_FOR_STIMULUS_SHOWUP_START = result.value;
    if (result.accepted) {
        s.DELAY_FOR_STIMULUS_SHOWUP_START_SAVED = result.value;  // the last accepted value
    } else {
        put_back(DelayForStimulusShowupStartEdit, result.value, result.message);
    }
}

void TMainForm::DelayForStimulusShowupEndEditExit() {
    SharedState& s = shared();
    const CheckResult result =
        check_delay_end(DelayForStimulusShowupEndEdit.get_text().raw(), s.DELAY_FOR_STIMULUS_SHOWUP_START,
                        s.DELAY_FOR_STIMULUS_SHOWUP_END_SAVED);
    s.DELAY_FOR_STIMULUS_SHOWUP_END = result.value;
    if (result.accepted) {
        s.DELAY_FOR_STIMULUS_SHOWUP_END_SAVED = result.value;  // the last accepted value
    } else {
        put_back(DelayForStimulusShowupEndEdit, result.value, result.message);
    }
}

void TMainForm::NumberOfMeasurementsEditExit() {
    SharedState& s = shared();
    const CheckResult result = check_number_of_measurements(NumberOfMeasurementsEdit.get_text().raw(),
                                                            s.NUMBER_OF_MEASUREMENTS_SAVED);
    s.NUMBER_OF_MEASUREMENTS = result.value;
    if (result.accepted) {
        s.NUMBER_OF_MEASUREMENTS_SAVED = result.value;  // the last accepted value
    } else {
        put_back(NumberOfMeasurementsEdit, result.value, result.message);
    }
}

namespace {

// Returns true when the key is discarded; Enter runs the edit's check and then
// goes on to the edit.
template <class Exit>
bool filter_edit_key(Gtk::Entry& edit, const GdkEventKey& event, bool checking, Exit run_exit) {
    if (is_clipboard_shortcut(event)) return false;
    switch (filter_key(virtual_key_of(event.keyval), edit.get_text().bytes())) {
        case KeyVerdict::Pass:
            return false;
        case KeyVerdict::Confirm:
            if (!checking) run_exit();
            return false;
        case KeyVerdict::Discard:
            return true;
    }
    return true;
}

}  // namespace

bool TMainForm::DelayForStimulusShowupStartEditKeyDown(GdkEventKey* event) {
    return filter_edit_key(DelayForStimulusShowupStartEdit, *event, checking_edit_,
                           [this] { start_exit_signal_.emit(); });
}
bool TMainForm::DelayForStimulusShowupEndEditKeyDown(GdkEventKey* event) {
    return filter_edit_key(DelayForStimulusShowupEndEdit, *event, checking_edit_,
                           [this] { end_exit_signal_.emit(); });
}
bool TMainForm::NumberOfMeasurementsEditKeyDown(GdkEventKey* event) {
    return filter_edit_key(NumberOfMeasurementsEdit, *event, checking_edit_,
                           [this] { number_exit_signal_.emit(); });
}

void TMainForm::ShowInstructionsCheckBoxChange() {
    set_control_shown(InstructionsLabel, InstructionsLabelBox, ShowInstructionsCheckBox.get_active());
}

void TMainForm::ShowFixationPointCheckBoxChange() {
    set_control_shown(FixationPointImage, FixationPointImageBox, ShowFixationPointCheckBox.get_active());
}

void TMainForm::ShowVirtualMouseButtonsCheckBoxChange() {
    shared().SHOW_VIRTUAL_MOUSE_BUTTONS = ShowVirtualMouseButtonsCheckBox.get_active();
    set_control_shown(RightButtonRoundImage, RightButtonRoundImageBox, shared().SHOW_VIRTUAL_MOUSE_BUTTONS);
    set_control_shown(LeftButtonRoundImage, LeftButtonRoundImageBox, shared().SHOW_VIRTUAL_MOUSE_BUTTONS);
}

}  // namespace velantis
