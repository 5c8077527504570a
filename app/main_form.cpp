/*
 * Builds the main window from the compiled-in layout and carries it through start-up, showing and
 * closing. create() has the builder run the constructor, which binds the controls, connects the
 * signals, opens the run and then calls FormCreate to fill the shared state and prepare the pages.
 * After that GTK drives the window: showing it runs FormShow, mapping it checks the clock source,
 * and a close request runs FormClose, which may refuse. Connections are collected in members so
 * that the destructor can cut them before the controls go away.
 */
#include "app/main_form.h"

#include <iostream>

#include "app/scene/scene_pictures.h"
#include "app/settings/settings_rules.h"
#include "build_settings.h"
#include "platform/color_picker.h"
#include "platform/gtk_util.h"
#include "platform/text_file.h"

// The compiled-in resources; referring to them keeps them in the program.
extern "C" GResource* velantis_get_resource(void);

namespace velantis {

// Does not own the window: create() hands ownership to its caller, and the destructor sets this
// back to null.
TMainForm* MainForm = nullptr;

namespace {

// Sets MainForm before any member of the window is built, so that code running
// inside the construction can reach the window.
Gtk::Window::BaseObjectType* announce(Gtk::Window::BaseObjectType* object, TMainForm* form) {
    // This runs while the base class's argument is being evaluated, so the pointer can be stored
    // but the window behind it is not built yet, not even its Gtk::Window part.
    MainForm = form;
    return object;
}

template <class W>
W& from(const Glib::RefPtr<Gtk::Builder>& builder, const char* id) {
    return widget_from<W>(builder, id);
}

template <class W>
W& derived_from(const Glib::RefPtr<Gtk::Builder>& builder, const char* id) {
    W* widget = nullptr;
    // Makes the C++ object of class W around the builder's widget, or hands back the one made by
    // an earlier call for the same id. The pointer stays null when the layout has no such widget.
    builder->get_widget_derived(id, widget);
    if (widget == nullptr) throw std::runtime_error(std::string("The window layout has no control ") + id);
    return *widget;
}

}  // namespace

// Some controls are bound under two names: TabItemData and TabItemDataFixed are one object, as are
// the two Options names and TabItemExperiment with BackgroundBlackPanel. A change through one name
// shows through the other. A control missing from the layout throws here, before any signal is
// connected.
TMainForm::TMainForm(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Gtk::Window(announce(object, this)),
      MainMenu(from<Gtk::MenuBar>(builder, "MainMenu")),
      PageControl1(from<Gtk::Notebook>(builder, "PageControl1")),
      TabItemExperiment(from<Gtk::Widget>(builder, "BackgroundBlackPanel")),
      TabItemData(derived_from<TabOrderFixed>(builder, "TabItemDataFixed")),
      TabItemOptions(derived_from<TabOrderFixed>(builder, "TabItemOptionsFixed")),
      TabItemAbout(from<Gtk::Widget>(builder, "TabItemAboutBox")),
      TimingSourceLabel(from<Gtk::Label>(builder, "TimingSourceLabel")),
      BackgroundBlackPanel(from<Gtk::EventBox>(builder, "BackgroundBlackPanel")),
      BackgroundBlackFixed(from<Gtk::Fixed>(builder, "BackgroundBlackFixed")),
      InstructionsLabel(from<Gtk::Label>(builder, "InstructionsLabel")),
      InstructionsLabelBox(from<Gtk::EventBox>(builder, "InstructionsLabelBox")),
      LeftButtonRoundImage(from<Gtk::Image>(builder, "LeftButtonRoundImage")),
      LeftButtonRoundImageBox(from<Gtk::EventBox>(builder, "LeftButtonRoundImageBox")),
      RightButtonRoundImage(from<Gtk::Image>(builder, "RightButtonRoundImage")),
      RightButtonRoundImageBox(from<Gtk::EventBox>(builder, "RightButtonRoundImageBox")),
      CircleImage(from<Gtk::Image>(builder, "CircleImage")),
      CircleImageBox(from<Gtk::EventBox>(builder, "CircleImageBox")),
      FixationPointImage(from<Gtk::Image>(builder, "FixationPointImage")),
      FixationPointImageBox(from<Gtk::EventBox>(builder, "FixationPointImageBox")),
      DataStringGrid(from<Gtk::TreeView>(builder, "DataStringGrid")),
      DataStringGridScroll(from<Gtk::ScrolledWindow>(builder, "DataStringGridScroll")),
      TabItemDataFixed(derived_from<TabOrderFixed>(builder, "TabItemDataFixed")),
      ClearDataTableButton(from<Gtk::Button>(builder, "ClearDataTableButton")),
      CopyDataToClipboardButton(from<Gtk::Button>(builder, "CopyDataToClipboardButton")),
      TabItemOptionsFixed(derived_from<TabOrderFixed>(builder, "TabItemOptionsFixed")),
      DelayForStimulusShowupStartEdit(from<Gtk::Entry>(builder, "DelayForStimulusShowupStartEdit")),
      DelayForStimulusShowupEndEdit(from<Gtk::Entry>(builder, "DelayForStimulusShowupEndEdit")),
      NumberOfMeasurementsEdit(from<Gtk::Entry>(builder, "NumberOfMeasurementsEdit")),
      AutoViewDataTableCheckBox(from<Gtk::CheckButton>(builder, "AutoViewDataTableCheckBox")),
      ShowInstructionsCheckBox(from<Gtk::CheckButton>(builder, "ShowInstructionsCheckBox")),
      ShowFixationPointCheckBox(from<Gtk::CheckButton>(builder, "ShowFixationPointCheckBox")),
      ShowVirtualMouseButtonsCheckBox(from<Gtk::CheckButton>(builder, "ShowVirtualMouseButtonsCheckBox")),
      StimulurSLHColorPickerSlot(from<Gtk::Box>(builder, "StimulurSLHColorPickerSlot")),
      StimulurSLHColorPicker(std::make_unique<ColorPicker>()),
      AboutMemo(from<Gtk::TextView>(builder, "AboutMemo")),
      builder_(builder) {
    // Design states of the layout that GtkBuilder cannot express.
    StimulurSLHColorPicker->set_name("StimulurSLHColorPicker");
    StimulurSLHColorPicker->set_tooltip_text("Stimulus color");
    StimulurSLHColorPicker->get_accessible()->set_name("Stimulus color");
    // The picker is made in code, so it is placed in the empty box the layout keeps for it and has
    // to be shown explicitly. The unique_ptr member owns it, not the box.
    StimulurSLHColorPickerSlot.pack_start(*StimulurSLHColorPicker, Gtk::PACK_EXPAND_WIDGET);
    StimulurSLHColorPicker->show();
    // Runs before wire_signals, so no handler hears this switch. FormCreate later brings page 0
    // forward; if it fails before that step, this page stays in front.
    PageControl1.set_current_page(3);
    // The layout's design pixels are at 96 dpi; on a denser screen the pages
    // grow with the type. (The scene's pictures keep their pixel sizes.)
    const double density = get_screen() ? get_screen()->get_resolution() / 96.0 : 1.0;
    // At 120 dpi the density is 1.25 and the instructions move to (21, 31). Densities up to 1.05
    // keep the layout as designed, and so does an unset resolution, which GDK reports as -1.
    if (density > 1.05) {
        scale_fixed_layout(TabItemDataFixed, density);
        scale_fixed_layout(TabItemOptionsFixed, density);
        BackgroundBlackFixed.move(InstructionsLabelBox, static_cast<int>(17 * density), static_cast<int>(25 * density));
    }
    // The order listed here is the one the Tab key follows, independent of where the controls
    // stand in the layout.
    TabItemDataFixed.set_tab_order({&DataStringGrid, &ClearDataTableButton, &CopyDataToClipboardButton});
    TabItemOptionsFixed.set_tab_order({&DelayForStimulusShowupStartEdit, &DelayForStimulusShowupEndEdit,
                                       &AutoViewDataTableCheckBox, &ShowInstructionsCheckBox,
                                       &ShowFixationPointCheckBox, StimulurSLHColorPicker.get(),
                                       &NumberOfMeasurementsEdit, &ShowVirtualMouseButtonsCheckBox});
    add_widget_css(BackgroundBlackPanel, "* { background-color: black; }");
    add_widget_css(InstructionsLabel, "* { color: white; }");
    for (Gtk::Image* image :
         {&LeftButtonRoundImage, &RightButtonRoundImage, &CircleImage, &FixationPointImage}) {
        // An image has no text of its own, so its widget name is what assistive technology can
        // announce.
        image->get_accessible()->set_name(image->get_name());
    }

    // Comes before FormCreate, so changes made to the controls during start-up already reach their
    // handlers. Those handlers can therefore run before the later start-up steps have.
    wire_signals();
    // Timer1 is enabled from its creation: a run is open even when a start-up
    // step fails.
    set_timer1_enabled(true);

    // An error in a start-up step ends the steps after it; it is reported and
    // the window is still shown.
    try {
        FormCreate();
    } catch (const std::exception& error) {
        std::cerr << "velantis: " << error.what() << '\n';
        // The box runs its own event loop, so construction pauses here until it is closed and then
        // finishes normally.
        ShowMessage(error.what(), Gtk::MESSAGE_ERROR);
    }
}

TMainForm::~TMainForm() {
    // The widgets go away after this body; none of their signals may reach a
    // handler of a window that is being destroyed.
    timer1_.disconnect();
    // The pending one-shot and idle callbacks hold a pointer to this window as much as the control
    // signals do, so they are cut as well.
    onset_timer_.disconnect();
    picker_change_.disconnect();
    put_back_idle_.disconnect();
    for (auto& connection : connections_) connection.disconnect();
    // The comparison matters when a second window was built in the meantime: MainForm then points
    // to that one and must not be cleared.
    if (MainForm == this) MainForm = nullptr;
}

// Builds the window and hands it to the caller. A failure to load the layout is thrown, while a
// failed step inside FormCreate has already been reported by the constructor and still yields a
// window.
std::unique_ptr<TMainForm> TMainForm::create(TimingMode mode) {
    if (velantis_get_resource() == nullptr) throw std::runtime_error("The program carries no window layout");
    auto builder = Gtk::Builder::create_from_resource(std::string(build::kResourcePrefix) + "main_form.ui");
    TMainForm* form = nullptr;
    builder->get_widget_derived("MainForm", form);
    if (form == nullptr) throw std::runtime_error("The window layout has no main window");
    // A top-level window taken from a builder belongs to whoever fetched it, so it goes into a
    // unique_ptr at once and is freed if anything below throws.
    std::unique_ptr<TMainForm> owned(form);
    // The constructor has already opened the run in the default EventTimes mode. For Poll the run
    // is closed, the mode changed and the run reopened, so that the timing set up for one mode is
    // not left running under the other.
    if (mode != owned->timing_mode_) {
        const bool open = owned->timer1_enabled();
        owned->set_timer1_enabled(false);
        owned->timing_mode_ = mode;
        owned->set_timer1_enabled(open);
    }
    return owned;
}

namespace {

// Connects a child of the field: single presses and releases only (a double
// click also delivers its two single presses), and the event stops there.
void connect_mouse(Gtk::EventBox& box, void (TMainForm::*down)(const GdkEventButton&),
                   void (TMainForm::*up)(const GdkEventButton&), TMainForm& form,
                   std::vector<sigc::connection>& connections) {
    // GTK delivers button events just to widgets that ask for them, and these boxes have to
    // receive both halves of a click.
    box.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    // The lambda keeps a reference to the form, which is valid because the connection goes into
    // the list the destructor cuts.
    connections.push_back(box.signal_button_press_event().connect([&form, down](GdkEventButton* event) {
        if (event->type == GDK_BUTTON_PRESS) (form.*down)(*event);
        // Without this, a press on a box inside the field would travel on to the panel behind it
        // and be handled a second time there.
        return true;
    }));
    connections.push_back(box.signal_button_release_event().connect([&form, up](GdkEventButton* event) {
        (form.*up)(*event);
        return true;
    }));
}

}  // namespace

// Connects each control to its handler. Most connections go into connections_; the picker's and
// the three edit exits have members of their own, so they can be addressed singly.
void TMainForm::wire_signals() {
    // GTK destroys or hides the window unless this handler returns true, hence the negation:
    // FormClose returning false keeps the window open.
    connections_.push_back(signal_delete_event().connect([this](GdkEventAny*) { return !FormClose(); }));
    connections_.push_back(signal_show().connect([this] { FormShow(); }));
    // Waits for the map event because the window is then on the screen, and returns false so that
    // other handlers still see the event. It runs again if the window is mapped again.
    connections_.push_back(signal_map_event().connect([this](GdkEventAny*) {
        check_clock_source();
        return false;
    }));
    connections_.push_back(
        signal_configure_event().connect(sigc::mem_fun(*this, &TMainForm::FormResize), false));

    connect_mouse(BackgroundBlackPanel, &TMainForm::BackgroundBlackPanelMouseDown,
                  &TMainForm::BackgroundBlackPanelMouseUp, *this, connections_);
    connect_mouse(InstructionsLabelBox, &TMainForm::InstructionsLabelMouseDown,
                  &TMainForm::InstructionsLabelMouseUp, *this, connections_);
    connect_mouse(CircleImageBox, &TMainForm::CircleImageMouseDown, &TMainForm::CircleImageMouseUp, *this,
                  connections_);
    connect_mouse(FixationPointImageBox, &TMainForm::FixationPointImageMouseDown,
                  &TMainForm::FixationPointImageMouseUp, *this, connections_);
    connect_mouse(LeftButtonRoundImageBox, &TMainForm::LeftButtonRoundImageMouseDown,
                  &TMainForm::LeftButtonRoundImageMouseUp, *this, connections_);
    connect_mouse(RightButtonRoundImageBox, &TMainForm::RightButtonRoundImageMouseDown,
                  &TMainForm::RightButtonRoundImageMouseUp, *this, connections_);

    connections_.push_back(ClearDataTableButton.signal_clicked().connect(
        sigc::mem_fun(*this, &TMainForm::ClearDataTableButtonClick)));
    connections_.push_back(CopyDataToClipboardButton.signal_clicked().connect(
        sigc::mem_fun(*this, &TMainForm::CopyDataToClipboardButtonClick)));

    // The signal passes the page being switched to, which is compared by address; other pages need
    // no preparation here.
    connections_.push_back(PageControl1.signal_switch_page().connect([this](Gtk::Widget* page, guint) {
        if (page == &TabItemOptions) TabItemOptionsShow();
    }));
    connections_.push_back(signal_set_focus().connect(sigc::mem_fun(*this, &TMainForm::on_focus_changed)));
    start_exit_ =
        start_exit_signal_.connect(sigc::mem_fun(*this, &TMainForm::DelayForStimulusShowupStartEditExit));
    end_exit_ = end_exit_signal_.connect(sigc::mem_fun(*this, &TMainForm::DelayForStimulusShowupEndEditExit));
    number_exit_ =
        number_exit_signal_.connect(sigc::mem_fun(*this, &TMainForm::NumberOfMeasurementsEditExit));
    // The false argument places the handler before the entry's own, so it sees a key first and can
    // keep it from the entry by returning true. The same holds for the other two edits.
    connections_.push_back(DelayForStimulusShowupStartEdit.signal_key_press_event().connect(
        sigc::mem_fun(*this, &TMainForm::DelayForStimulusShowupStartEditKeyDown), false));
    connections_.push_back(DelayForStimulusShowupEndEdit.signal_key_press_event().connect(
        sigc::mem_fun(*this, &TMainForm::DelayForStimulusShowupEndEditKeyDown), false));
    connections_.push_back(NumberOfMeasurementsEdit.signal_key_press_event().connect(
        sigc::mem_fun(*this, &TMainForm::NumberOfMeasurementsEditKeyDown), false));
    connections_.push_back(ShowInstructionsCheckBox.signal_toggled().connect(
        sigc::mem_fun(*this, &TMainForm::ShowInstructionsCheckBoxChange)));
    connections_.push_back(ShowFixationPointCheckBox.signal_toggled().connect(
        sigc::mem_fun(*this, &TMainForm::ShowFixationPointCheckBoxChange)));
    connections_.push_back(ShowVirtualMouseButtonsCheckBox.signal_toggled().connect(
        sigc::mem_fun(*this, &TMainForm::ShowVirtualMouseButtonsCheckBoxChange)));
    picker_change_ = StimulurSLHColorPicker->signal_color_changed().connect(
        sigc::mem_fun(*this, &TMainForm::StimulurSLHColorPickerChange));
}

// The order matters: the defaults and the file name are in the shared state before LoadSettings
// runs, and the button sizes before CreateSceneImages. An exception leaves the remaining steps
// undone, so a failure in LoadSettings means no scene pictures, data table or About text.
void TMainForm::FormCreate() {
    SharedState& s = shared();
    // 1. Defaults of the numeric settings.
    s.NUMBER_OF_MEASUREMENTS_DEFAULT = 30;
    s.DELAY_FOR_STIMULUS_SHOWUP_START_DEFAULT = 1000;
    s.DELAY_FOR_STIMULUS_SHOWUP_END_DEFAULT = 10000;
    // 2. The stimulus is hidden until a trial shows it.
    CircleImageBox.hide();
    // 3. Instructions in 24-point type.
    add_widget_css(InstructionsLabel, "* { font-size: 24pt; }");
    // 4. Virtual mouse button geometry.
    s.BUTTON_INCREASE_RATIO = 1.3;
    s.BUTTON_WIDTH = 66;
    s.BUTTON_HEIGHT = 120;
    // The enlarged size is computed once from the three values above, so changing one of them
    // later does not update it.
    const ButtonSizes sizes = button_sizes(s.BUTTON_WIDTH, s.BUTTON_HEIGHT, s.BUTTON_INCREASE_RATIO);
    s.INCREASED_BUTTON_WIDTH = sizes.increased_width;
    s.INCREASED_BUTTON_HEIGHT = sizes.increased_height;
    // 5. The Experiment page in front.
    PageControl1.set_current_page(0);
    // 6. Stopwatches, and the generator for the delays.
    s.STOP_WATCH_DELAY_STIMULUS.clear();
    s.STOP_WATCH_VISUAL.clear();
    s.STOP_WATCH_2ND_BUTTON.clear();
    std::random_device entropy;
    // Two 32-bit draws make one 64-bit seed, the first in the upper half and the second in the
    // lower. The cast has to come before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    s.RANDOM_GENERATOR.seed((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
    // 7. Window size.
    GetScreenSize();
    // 8. Trial flags.
    s.FIRST_BUTTON_CLICKED = false;
    s.SECOND_BUTTON_CLICKED = false;
    s.STIMULUS_SHOWN = false;
    // 9. Settings file beside the program file.
    s.INI_FILENAME = settings_file_path(program_file_path());
    // 10. Settings.
    LoadSettings();
    // 11. Scene pictures.
    CreateSceneImages();
    // 12. Data table.
    SetUpDataTable();
    // 13. About page.
    FillAboutPage();
}

// Runs whenever the window is shown, centres it on a monitor, puts the opening instructions back
// and maximizes it.
void TMainForm::FormShow() {
    int width = 0;
    int height = 0;
    get_size(width, height);
    auto display = get_display();
    auto monitor = display ? display->get_primary_monitor() : Glib::RefPtr<Gdk::Monitor>();
    // A display need not name a primary monitor; the first one then stands in. With no monitor at
    // all the window keeps its position.
    if (!monitor && display && display->get_n_monitors() > 0) monitor = display->get_monitor(0);
    if (monitor) {
        Gdk::Rectangle area;
        monitor->get_geometry(area);
        // The monitor's origin is added because monitors share one coordinate space. An 800 x 600
        // window on a 1920 x 1080 monitor starting at x = 1920 goes to (2480, 240).
        move(area.get_x() + (area.get_width() - width) / 2, area.get_y() + (area.get_height() - height) / 2);
    }
    InstructionsLabel.set_text(kOpeningInstructions);
    // Maximizing follows the move, since the window manager decides the place of a window once it
    // is maximized.
    maximize();
}

// Asks in a fixed order: the edit being typed in first, so that an accepted value is part of the
// settings saved below, then the uncopied rows. Each refusal returns before anything is saved or
// stopped, so the session goes on as it was.
bool TMainForm::FormClose() {
    // A value typed but not yet confirmed is checked as leaving its edit would.
    if (!ConfirmFocusedEdit()) return false;
    switch (ConfirmDiscardUncopiedRows()) {
        case DiscardAnswer::Cancel:
            return false;
        case DiscardAnswer::Copied:
            // Without a clipboard manager the copy ends with the program: the
            // window stays open until the rows have been pasted.
            if (!gdk_display_supports_clipboard_persistence(get_display()->gobj())) {
                ShowMessage(
                    "The data are on the clipboard. Paste them where you keep them, then close Velantis again.");
                return false;
            }
            // With a clipboard manager the rows outlive the program, so a copy is as good as an
            // agreed discard and closing goes on.
            break;
        case DiscardAnswer::Discard:
            break;
    }
    try {
        // A failed save is reported but does not stop the closing; otherwise an unwritable
        // settings file would make the window impossible to close.
        SaveSettings();
    } catch (const std::exception& error) {
        std::cerr << "velantis: " << error.what() << '\n';
        ShowMessage(Glib::ustring(error.what()) + "\n\nThe options of this session were not saved.",
                    Gtk::MESSAGE_ERROR);
    }
    // The run is ended last, once no answer can keep the window open any more.
    set_timer1_enabled(false);
    return true;
}

void TMainForm::ShowMessage(const Glib::ustring& text, Gtk::MessageType type) {
    // The first false turns markup off, so characters such as < or & in an error text or file name
    // are shown as they are. The dialog is modal to this window and is destroyed when the function
    // returns.
    Gtk::MessageDialog dialog(*this, text, false, type, Gtk::BUTTONS_OK, true);
    dialog.set_title("Velantis");
    // Runs a nested main loop until the dialog is answered, so timers and other callbacks can
    // still fire while the caller waits here.
    dialog.run();
}

}  // namespace velantis
