// TMainForm: the one window of the program. Its controls come from the
// compiled-in layout; every handler of the program is one of its methods,
// defined in the folder of its subsystem.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/measurement/trial_rules.h"
#include "app/shared_state.h"
#include "platform/gtk_util.h"
#include "platform/prepared_picture.h"

namespace velantis {

class ColorPicker;

// How trial times are taken. EventTimes: the disc is shown at its deadline and
// timed from the frame that carries it, buttons by their X event stamps.
// Poll: a 20 ms polling timer and the times at which handlers run; kept as
// the yardstick for the timing benchmark.
enum class TimingMode { EventTimes, Poll };

class TMainForm : public Gtk::Window {
  public:
    TMainForm(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
    ~TMainForm() override;

    // Loads the layout and builds the window; FormCreate has run when it returns.
    static std::unique_ptr<TMainForm> create(TimingMode mode = TimingMode::EventTimes);

    // --- Controls -----------------------------------------------------------
    Gtk::MenuBar& MainMenu;
    Gtk::Notebook& PageControl1;
    Gtk::Widget& TabItemExperiment;
    Gtk::Widget& TabItemData;
    Gtk::Widget& TabItemOptions;
    Gtk::Widget& TabItemAbout;
    Gtk::Label& TimingSourceLabel;
    // Experiment page
    Gtk::EventBox& BackgroundBlackPanel;
    Gtk::Fixed& BackgroundBlackFixed;
    Gtk::Label& InstructionsLabel;
    Gtk::EventBox& InstructionsLabelBox;
    Gtk::Image& LeftButtonRoundImage;
    Gtk::EventBox& LeftButtonRoundImageBox;
    Gtk::Image& RightButtonRoundImage;
    Gtk::EventBox& RightButtonRoundImageBox;
    Gtk::Image& CircleImage;
    Gtk::EventBox& CircleImageBox;
    Gtk::Image& FixationPointImage;
    Gtk::EventBox& FixationPointImageBox;
    // Data page
    Gtk::TreeView& DataStringGrid;
    Gtk::ScrolledWindow& DataStringGridScroll;
    TabOrderFixed& TabItemDataFixed;
    Gtk::Button& ClearDataTableButton;
    Gtk::Button& CopyDataToClipboardButton;
    // Options page
    TabOrderFixed& TabItemOptionsFixed;
    Gtk::Entry& DelayForStimulusShowupStartEdit;
    Gtk::Entry& DelayForStimulusShowupEndEdit;
    Gtk::Entry& NumberOfMeasurementsEdit;
    Gtk::CheckButton& AutoViewDataTableCheckBox;
    Gtk::CheckButton& ShowInstructionsCheckBox;
    Gtk::CheckButton& ShowFixationPointCheckBox;
    Gtk::CheckButton& ShowVirtualMouseButtonsCheckBox;
    Gtk::Box& StimulurSLHColorPickerSlot;
    std::unique_ptr<ColorPicker> StimulurSLHColorPicker;
    // About page
    Gtk::TextView& AboutMemo;

    // --- Start-up and shut-down (main_form.cpp) ------------------------------
    void FormCreate();
    void FormShow();
    // Returns true when the window may close.
    bool FormClose();

    // --- Measurement (measurement/trial_handlers.cpp) ------------------------
    void FormMouseDown(Gtk::Widget& sender, MouseButton button, const GdkEventButton& event);
    void FormMouseUp(Gtk::Widget& sender, MouseButton button, const GdkEventButton& event);
    bool Timer1Timer();
    void BackgroundBlackPanelMouseDown(const GdkEventButton& event);
    void BackgroundBlackPanelMouseUp(const GdkEventButton& event);
    void InstructionsLabelMouseDown(const GdkEventButton& event);
    void InstructionsLabelMouseUp(const GdkEventButton& event);
    void CircleImageMouseDown(const GdkEventButton& event);
    void CircleImageMouseUp(const GdkEventButton& event);
    void FixationPointImageMouseDown(const GdkEventButton& event);
    void FixationPointImageMouseUp(const GdkEventButton& event);
    void LeftButtonRoundImageMouseDown(const GdkEventButton& event);
    void LeftButtonRoundImageMouseUp(const GdkEventButton& event);
    void RightButtonRoundImageMouseDown(const GdkEventButton& event);
    void RightButtonRoundImageMouseUp(const GdkEventButton& event);
    // Timer1 enabled: a run is open. In EventTimes mode no timer runs while no
    // trial waits for its stimulus.
    void set_timer1_enabled(bool enabled);
    [[nodiscard]] bool timer1_enabled() const { return timer1_enabled_; }
    [[nodiscard]] TimingMode timing_mode() const { return timing_mode_; }
    [[nodiscard]] bool uses_event_times() const {
        return timing_mode_ == TimingMode::EventTimes && event_times_;
    }

    // --- Scene (scene/scene_handlers.cpp) ------------------------------------
    void CreateSceneImages();
    void GetScreenSize();
    bool FormResize(GdkEventConfigure* event);
    void StimulurSLHColorPickerChange();

    // --- Results (results/results_handlers.cpp) ------------------------------
    void SetUpDataTable();
    void ClearDataTableButtonClick();
    void CopyDataToClipboardButtonClick();
    // Puts the recorded rows on the clipboard; false when there is none.
    bool CopyRecordedRows();
    void write_data_row(const RowWrite& row);
    [[nodiscard]] std::string data_cell(int row, int column) const;
    [[nodiscard]] int data_row_count() const;
    [[nodiscard]] int uncopied_rows() const;
    // Asks before recorded trials that were not copied are dropped; true when
    // the caller may go on.
    enum class DiscardAnswer { Cancel, Discard, Copied };
    DiscardAnswer ConfirmDiscardUncopiedRows();

    // --- Options (options/options_handlers.cpp) ------------------------------
    void TabItemOptionsShow();
    void DelayForStimulusShowupStartEditEnter();
    void DelayForStimulusShowupEndEditEnter();
    void NumberOfMeasurementsEditEnter();
    void DelayForStimulusShowupStartEditExit();
    void DelayForStimulusShowupEndEditExit();
    void NumberOfMeasurementsEditExit();
    bool DelayForStimulusShowupStartEditKeyDown(GdkEventKey* event);
    bool DelayForStimulusShowupEndEditKeyDown(GdkEventKey* event);
    bool NumberOfMeasurementsEditKeyDown(GdkEventKey* event);
    // Runs the check of the edit that has the focus, as leaving it would;
    // false when the typed value was rejected (or a check is under way).
    bool ConfirmFocusedEdit();
    void ShowInstructionsCheckBoxChange();
    void ShowFixationPointCheckBoxChange();
    void ShowVirtualMouseButtonsCheckBoxChange();

    // --- Settings (settings/settings_handlers.cpp) ---------------------------
    void LoadSettings();
    // Throws when the file cannot be written.
    void SaveSettings();

    // --- About (about/about_handlers.cpp) ------------------------------------
    void FillAboutPage();

    // Shows a modal message box with one button and waits for it to close.
    void ShowMessage(const Glib::ustring& text, Gtk::MessageType type = Gtk::MESSAGE_INFO);

  private:
    Glib::RefPtr<Gtk::Builder> builder_;
    std::vector<sigc::connection> connections_;
    // Timing
    TimingMode timing_mode_ = TimingMode::EventTimes;
    bool timer1_enabled_ = false;
    bool event_times_ = false;      // the X server's clock is the program's clock
    sigc::connection timer1_;       // Poll mode: the 20 ms tick
    sigc::connection onset_timer_;  // EventTimes mode: the stimulus deadline
    MonoTime onset_due_ = 0;
    PreparedPicture stimulus_frame_;  // the field with the disc, ready on the X server
    // Data table
    class DataColumns : public Gtk::TreeModel::ColumnRecord {
      public:
        DataColumns() {
            add(number);
            add(visual);
            add(second);
        }
        Gtk::TreeModelColumn<Glib::ustring> number, visual, second;
    };
    DataColumns data_columns_;
    Glib::RefPtr<Gtk::ListStore> data_store_;
    int copied_through_row_ = 0;  // rows 1..this were on the clipboard when last copied
    // Options page
    // An edit's exit: the keyboard focus moved from it to another control of
    // this window (not the window losing the focus).
    sigc::signal<void()> start_exit_signal_, end_exit_signal_, number_exit_signal_;
    sigc::connection start_exit_, end_exit_, number_exit_;
    sigc::connection picker_change_;
    Gtk::Widget* focus_widget_ = nullptr;
    bool checking_edit_ = false;
    bool edit_rejected_ = false;
    sigc::connection put_back_idle_;
    // Settings file
    std::optional<std::string> settings_unreadable_reason_;

    void wire_signals();
    void apply(const TrialOutcome& outcome);
    [[nodiscard]] MonoTime time_of(const GdkEventButton& event) const;
    void check_clock_source();
    void arm_onset_timer(MonoTime due);
    bool on_onset_timer();
    std::optional<MonoTime> draw_disc_now();
    Gdk::Rectangle stimulus_area();
    void draw_stimulus_frame(cairo_t* cr, const Gdk::Rectangle& area);
    void prepare_stimulus_frame();
    void on_focus_changed(Gtk::Widget* focus);
    void put_back(Gtk::Entry& edit, std::int32_t saved, const std::string& message);
    void resize_virtual_button(Gtk::Image& image, Gtk::EventBox& box, bool enlarged, int centre_x,
                               int centre_y);
    RunContext run_context() const;
};

// The one main window, set as soon as its construction begins.
extern TMainForm* MainForm;

}  // namespace velantis
