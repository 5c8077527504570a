// Loading the options at start-up and saving them when the window closes.
#include "app/main_form.h"
#include "app/settings/settings_rules.h"
#include "platform/color_picker.h"
#include "platform/gtk_util.h"
#include "platform/ini_document.h"
#include "platform/text_file.h"

namespace velantis {

// The numbers go to shared state and most switches live in their check boxes, where SaveSettings
// finds them again. load_options has already replaced numbers out of range, so they are not
// checked here.
void TMainForm::LoadSettings() {
    SharedState& s = shared();
    const FileReadResult file = read_text_file(s.INI_FILENAME);
    // A file that is there but cannot be read gives the defaults, and is left
    // alone on close.
    settings_unreadable_reason_.reset();
    // The stored reason doubles as the flag that makes SaveSettings refuse to write.
    if (file.status == FileReadResult::Status::Unreadable) settings_unreadable_reason_ = file.error;
    const StoredOptions loaded = load_options(IniDocument::parse(file.content));

    s.NUMBER_OF_MEASUREMENTS = loaded.number_of_measurements;
    s.DELAY_FOR_STIMULUS_SHOWUP_START = loaded.delay_for_stimulus_showup_start;
    s.DELAY_FOR_STIMULUS_SHOWUP_END = loaded.delay_for_stimulus_showup_end;
    ShowInstructionsCheckBox.set_active(loaded.show_instructions);
    // Visibility is set here directly because GTK emits a check box's toggled signal only when its
    // state changes: a box already in the loaded state would leave its control untouched.
    set_control_shown(InstructionsLabel, InstructionsLabelBox, ShowInstructionsCheckBox.get_active());
    ShowFixationPointCheckBox.set_active(loaded.show_fixation_point);
    set_control_shown(FixationPointImage, FixationPointImageBox, ShowFixationPointCheckBox.get_active());
    AutoViewDataTableCheckBox.set_active(loaded.auto_view_data_table);
    ShowVirtualMouseButtonsCheckBox.set_active(loaded.show_virtual_mouse_buttons);
    s.SHOW_VIRTUAL_MOUSE_BUTTONS = ShowVirtualMouseButtonsCheckBox.get_active();
    set_control_shown(RightButtonRoundImage, RightButtonRoundImageBox, s.SHOW_VIRTUAL_MOUSE_BUTTONS);
    set_control_shown(LeftButtonRoundImage, LeftButtonRoundImageBox, s.SHOW_VIRTUAL_MOUSE_BUTTONS);

    // The connection is blocked so that setting the stored colour does not run its handler as a
    // pick by the user would. CreateSceneImages takes the disc's colour straight from the picker.
    picker_change_.block();
    StimulurSLHColorPicker->set_selected_color(loaded.stimulus_color);
    picker_change_.unblock();
}

// Failures leave as std::runtime_error, so the caller at window close has to catch them.
void TMainForm::SaveSettings() {
    SharedState& s = shared();
    // After a failed read the session started from defaults; writing those would replace settings
    // the user never saw.
    if (settings_unreadable_reason_) {
        throw std::runtime_error("The settings file " + s.INI_FILENAME +
                                 " could not be read when Velantis started (" + *settings_unreadable_reason_ +
                                 "), so it was left as it was.");
    }
    // The file is read anew so that the changes go onto its present text, not onto the text read
    // at start.
    const FileReadResult file = read_text_file(s.INI_FILENAME);
    if (file.status == FileReadResult::Status::Unreadable) {
        throw std::runtime_error("Cannot read the settings file " + s.INI_FILENAME + ": " + file.error);
    }
    IniDocument document = IniDocument::parse(file.content);
    StoredOptions in_force;
    in_force.number_of_measurements = s.NUMBER_OF_MEASUREMENTS;
    in_force.delay_for_stimulus_showup_start = s.DELAY_FOR_STIMULUS_SHOWUP_START;
    in_force.delay_for_stimulus_showup_end = s.DELAY_FOR_STIMULUS_SHOWUP_END;
    in_force.show_instructions = ShowInstructionsCheckBox.get_active();
    in_force.show_fixation_point = ShowFixationPointCheckBox.get_active();
    in_force.auto_view_data_table = AutoViewDataTableCheckBox.get_active();
    in_force.show_virtual_mouse_buttons = ShowVirtualMouseButtonsCheckBox.get_active();
    in_force.stimulus_color = StimulurSLHColorPicker->get_selected_color();
    // This call may alter in_force as well as the document: a count of -5 comes back as the
    // default. The numbers are therefore copied back to shared state even when nothing is to be
    // written.
    const bool changed = save_options(document, in_force);
    // Values out of the file's range were put back to their defaults.
    s.NUMBER_OF_MEASUREMENTS = in_force.number_of_measurements;
    s.DELAY_FOR_STIMULUS_SHOWUP_START = in_force.delay_for_stimulus_showup_start;
    s.DELAY_FOR_STIMULUS_SHOWUP_END = in_force.delay_for_stimulus_showup_end;
    // A document without changes is not written, so the file stays untouched.
    if (changed) write_file_atomically(s.INI_FILENAME, document.text());
}

}  // namespace velantis
