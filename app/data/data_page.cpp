/*
 * Shows a run's trials in a table, a summary and a plot, passes each trial on to a recorder that
 * writes the data file, and asks before results would be lost. Signals of the run drive it: a
 * recorded trial first fills its table row, then goes to the recorder, and a started run clears
 * the page and opens the next file. The recorder reports back through a signal that refreshes the
 * file's state on the page. The questions asked before a new run or before closing weigh two
 * things, whether the trials are still on the clipboard and whether they are in the data file.
 */
#include "app/data/data_page.h"

#include <algorithm>

#include "app/data/clipboard_text.h"
#include "app/data/data_file.h"
#include "app/data/run_plot.h"
#include "app/data/run_summary.h"
#include "app/dialog_answers.h"
#include "build_settings.h"
#include "platform/display/mono_time.h"
#include "platform/gtk_util.h"
#include "platform/text/utf8_repair.h"

namespace velantis {

namespace {

// The widths, titles and descriptions here and the model columns in set_up_table share one index,
// so a column added or moved must change in all four places.
constexpr int kColumnWidths[3] = {60, 80, 80};
constexpr const char* kColumnTitles[3] = {"Number", "Stimulus", "2nd button"};
// What each column holds, with its unit, for assistive technologies: the
// titles stay short.
constexpr const char* kColumnDescriptions[3] = {
    "Trial number", "Visual reaction time: from the stimulus to the release of the left button, in ms",
    "Second-button time: from the release of the left button to the press of the right button, in ms"};
// The number column is drawn like a header.
constexpr const char* kHeaderCellBackground = "#E6E6E6";

// Only a count of one takes the singular; zero gives "0 trials".
std::string trials_text(std::size_t count) {
    return count == 1 ? "1 trial" : std::to_string(count) + " trials";
}

// Said first when the run's copy was replaced on the clipboard.
constexpr const char* kCopyReplaced =
    "The copy made earlier is no longer on the clipboard: another program has put something else there.";

// A design size at the screen's pixel density; sizes not set stay so.
int scaled(int pixels, double density) {
    // Adding 0.5 before the cast rounds to the nearest pixel: 5 at density 1.5 gives 8.0, so 8.
    // GTK's -1 for a size request that is not set must pass through unscaled, or it would no
    // longer mean "not set".
    return pixels > 0 ? static_cast<int>(pixels * density + 0.5) : pixels;
}

void scale_margins(Gtk::Widget& widget, double density) {
    widget.set_margin_start(scaled(widget.get_margin_start(), density));
    widget.set_margin_end(scaled(widget.get_margin_end(), density));
    widget.set_margin_top(scaled(widget.get_margin_top(), density));
    widget.set_margin_bottom(scaled(widget.get_margin_bottom(), density));
}

// Scales the spacing of a box and the requested sizes and margins of its
// controls, and so on in the boxes inside it.
void scale_box_layout(Gtk::Box& box, double density) {
    // The margins of the box passed in are left alone, so a caller scales those itself; a box
    // found inside has had its margins scaled as a child before the recursion. Only boxes are
    // entered, so controls inside another kind of container keep their sizes.
    box.set_spacing(scaled(box.get_spacing(), density));
    for (Gtk::Widget* child : box.get_children()) {
        int width = 0;
        int height = 0;
        child->get_size_request(width, height);
        child->set_size_request(scaled(width, density), scaled(height, density));
        scale_margins(*child, density);
        if (auto* inner = dynamic_cast<Gtk::Box*>(child)) scale_box_layout(*inner, density);
    }
}

// The targets a text is offered as, the ones Gtk::Clipboard::set_text offers.
std::vector<Gtk::TargetEntry> text_targets() {
    // The list and the table are plain GTK allocations freed by hand. The list can go as soon as
    // the table is made from it, but the table must stay until the loop has built an entry from
    // each of its rows.
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    int count = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    std::vector<Gtk::TargetEntry> targets;
    targets.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) targets.emplace_back(table[i]);
    gtk_target_table_free(table, count);
    return targets;
}

}  // namespace

// The widgets belong to the builder's window and are only looked up here. The table is set up
// before the signals are connected, so no handler meets it without its columns and store.
DataPage::DataPage(const Glib::RefPtr<Gtk::Builder>& builder, Run& run, PageHost& host)
    : run_(run),
      host_(host),
      page_(derived_widget_from<PageBox>(builder, "data_page")),
      table_scroll_(widget_from<Gtk::ScrolledWindow>(builder, "trials_table_scroll")),
      table_(widget_from<Gtk::TreeView>(builder, "trials_table")),
      new_run_button_(widget_from<Gtk::Button>(builder, "new_run_button")),
      copy_button_(widget_from<Gtk::Button>(builder, "copy_button")),
      copy_state_label_(widget_from<Gtk::Label>(builder, "copy_state_label")),
      open_folder_button_(widget_from<Gtk::Button>(builder, "open_folder_button")),
      participant_entry_(widget_from<Gtk::Entry>(builder, "participant_entry")),
      participant_note_(widget_from<Gtk::Label>(builder, "participant_note")),
      data_file_label_(widget_from<Gtk::Label>(builder, "data_file_label")),
      summary_visual_label_(widget_from<Gtk::Label>(builder, "summary_visual_label")),
      summary_second_label_(widget_from<Gtk::Label>(builder, "summary_second_label")),
      summary_early_label_(widget_from<Gtk::Label>(builder, "summary_early_label")),
      run_plot_(derived_widget_from<PlotArea>(builder, "run_plot")),
      recorder_(std::string("Velantis ") + build::kProductVersion) {
    page_.set_tab_order(
        {&table_, &new_run_button_, &copy_button_, &participant_entry_, &open_folder_button_});
    run_plot_.get_accessible()->set_name("Plot of the run");
    follow_options();
    open_run_file();
    set_up_table();
    // The recorder's callback does nothing but emit; the labels are touched only in the handler of
    // that signal, since the recorder works with a thread of its own and GTK widgets may be used
    // from the main thread alone.
    recorder_.on_changed([this] { recorder_changed_.emit(); });
    connections_.push_back(recorder_changed_.connect([this] { show_file_state(); }));
    connections_.push_back(new_run_button_.signal_clicked().connect([this] { start_new_run(); }));
    connections_.push_back(copy_button_.signal_clicked().connect([this] { copy_to_clipboard(); }));
    connections_.push_back(open_folder_button_.signal_clicked().connect([this] { open_data_folder(); }));
    // The true asks to run after GTK's own handler, so the title widths are measured once the
    // table is realized or has taken on the new style.
    connections_.push_back(table_.signal_realize().connect([this] { fit_column_titles(); }, true));
    connections_.push_back(table_.signal_style_updated().connect([this] { fit_column_titles(); }, true));
    // Connected before the handler that records, and handlers run in the order of connection, so
    // the row is on the screen before the trial goes to the recorder.
    connections_.push_back(
        run_.signal_trial_recorded().connect([this](const Trial& trial) { show_trial(trial); }));
    // The participant kept for the old run is dropped before the note is worked out again;
    // otherwise the note would go on saying that the new name counts from the next run.
    connections_.push_back(run_.signal_run_started().connect([this] {
        copy_state_label_.set_text("");
        run_participant_.reset();
        open_run_file();
        show_run();
        show_participant_note();
    }));
    connections_.push_back(
        run_.signal_trial_recorded().connect([this](const Trial& trial) { record(trial); }));
    connections_.push_back(run_.signal_trial_abandoned().connect(
        [this](int before_trial, const std::string& why) { recorder_.note_abandoned(before_trial, why); }));
    connections_.push_back(run_.signal_options_changed().connect([this] { follow_options(); }));
    connections_.push_back(participant_entry_.signal_changed().connect([this] {
        recorder_.set_participant(participant_entry_.get_text());
        show_participant_note();
    }));
    // Reads the trials afresh at each draw, so queue_draw is enough to bring the plot up to date.
    // Returning true ends the handling of the draw signal.
    connections_.push_back(run_plot_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
        draw_run_plot(cr, run_plot_.get_allocated_width(), run_plot_.get_allocated_height(), run_.trials());
        return true;
    }));
}

// The handlers hold a bare pointer to this page, while the run is only referenced and may emit
// after the page is gone, so each connection is cut here.
DataPage::~DataPage() {
    for (auto& connection : connections_) connection.disconnect();
}

void DataPage::set_timing_line(const std::string& line) {
    constexpr std::string_view kLead = "Timing: ";  // the About page's lead; the file's key says it
    // rfind with position 0 can match only at the very start, so it tests for a prefix: "Timing:
    // abc" is passed on as "abc", and a line without the lead goes on whole.
    recorder_.set_timing(line.rfind(kLead, 0) == 0 ? line.substr(kLead.size()) : line);
}

// Works on the sizes as they stand, so a second call multiplies again: a margin of 10 at density 2
// becomes 20, then 40. The plot scales itself because it keeps its sizes in its own fields, not in
// a size request.
void DataPage::scale(double density) {
    scale_margins(page_, density);
    scale_box_layout(page_, density);
    run_plot_.scale(density);
}

void DataPage::set_up_table() {
    store_ = Gtk::ListStore::create(columns_);
    table_.remove_all_columns();
    Gtk::TreeModelColumn<Glib::ustring>* columns[3] = {&columns_.number, &columns_.visual, &columns_.second};
    for (int c = 0; c < 3; ++c) {
        auto* renderer = Gtk::make_managed<Gtk::CellRendererText>();
        renderer->property_editable() = false;
        if (c == 0) {
            renderer->property_cell_background() = kHeaderCellBackground;
            renderer->property_weight() = Pango::WEIGHT_BOLD;
        }
        auto* column = Gtk::make_managed<Gtk::TreeViewColumn>(kColumnTitles[c], *renderer);
        column->add_attribute(renderer->property_text(), *columns[c]);
        // Fixed sizing makes the column keep the width set here, which fit_column_titles then
        // widens where a title needs more.
        column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
        column->set_fixed_width(kColumnWidths[c]);
        table_.append_column(*column);
        if (Gtk::Widget* header = column->get_button())
            header->get_accessible()->set_description(kColumnDescriptions[c]);
    }
    table_.set_model(store_);
    fit_column_titles();
    show_run();
}

// Each column as wide as the layout says, and wider when its title needs it
// in the font and theme in use, so that no title is cut short.
void DataPage::fit_column_titles() {
    for (int c = 0; c < 3; ++c) {
        Gtk::TreeViewColumn* column = table_.get_column(c);
        Gtk::Widget* header = column != nullptr ? column->get_button() : nullptr;
        if (header == nullptr || !header->get_visible()) continue;  // hidden: it asks for no room
        int minimum = 0;
        int natural = 0;
        header->get_preferred_width(minimum, natural);
        const int width = std::max(kColumnWidths[c], natural);
        // Setting the width only when it differs keeps a repeated call, as after a style change,
        // from asking for a new layout.
        if (column->get_fixed_width() != width) column->set_fixed_width(width);
    }
}

// The table shows the run: a row for each trial planned when the run opened,
// more when the run records more, each filled once its trial is recorded.
void DataPage::show_run() {
    store_->clear();
    // With 20 trials planned and 3 recorded this makes 20 rows, and show_trial fills the first 3.
    // A negative plan counts as none.
    for (int row = 1; row <= std::max(run_.planned_trials(), 0); ++row) store_->append();
    for (const Trial& trial : run_.trials()) show_trial(trial);
    show_summary();
}

// Every recorded trial goes to the run's data file at once, written by the
// recorder's own thread: the next trial never waits for the disk.
void DataPage::record(const Trial& trial) {
    copy_state_label_.set_text("");  // what was copied is no longer the whole run
    if (recorder_.trials_recorded() == 0) {
        // The file is named and dated by the moment its first trial began.
        const MonoTime ago_us = std::max<MonoTime>(0, monotonic_now() - trial.pressed_at);
        // The press is stamped on the monotonic clock, which has no date, so the elapsed time is
        // taken off the wall clock instead: pressed 2,400,000 µs ago gives now minus 2 whole
        // seconds. The max keeps a press stamped later than now from moving the start into the
        // future. Start time and participant are settled before the first trial is handed over.
        recorder_.set_started(std::time(nullptr) - static_cast<std::time_t>(ago_us / 1'000'000));
        // ... and named after the participant given now.
        run_participant_ = participant_entry_.get_text();
    }
    recorder_.record(trial);
    show_summary();
}

void DataPage::show_participant_note() {
    const Glib::ustring name = participant_entry_.get_text();
    std::string note;
    // A Glib::ustring counts characters, not bytes, which is the unit of the limit: 64 accented
    // letters fit although they take more bytes.
    if (name.size() > kMaxParticipantNameLength) {
        note = "Only the first " + std::to_string(kMaxParticipantNameLength) +
               " characters go into the data file's name.";
    }
    // run_participant_ is empty until the run's first trial is recorded, so until then the name
    // may change without this note. Typing the old name again makes the note disappear.
    if (run_participant_ && name != *run_participant_) {
        note += std::string(note.empty() ? "" : " ") + "The new name counts from the next run.";
    }
    if (participant_note_.get_text() != note) participant_note_.set_text(note);
    participant_note_.set_visible(!note.empty());
    // Screen readers hear it with the entry.
    participant_entry_.get_accessible()->set_description(note);
}

void DataPage::show_summary() {
    // Summarizes the whole run again each time, so there are no running totals to keep in step.
    // The plot is a bare drawing to a screen reader, so the same figures become its description.
    const RunSummary summary = summarize_run(run_.trials());
    const std::string visual = "Visual stimulus: " + summary_text(summary.visual);
    const std::string second = "Second button: " + summary_text(summary.second);
    const std::string early = "Early releases: " + std::to_string(summary.early_releases);
    summary_visual_label_.set_text(visual);
    summary_second_label_.set_text(second);
    summary_early_label_.set_text(early);
    run_plot_.get_accessible()->set_description(visual + "; " + second + "; " + early);
    run_plot_.queue_draw();
}

// Trial numbers count from 1 and rows from 0. Trial 21 in a table of 20 rows appends one row and
// fills index 20; a number below 1 would have no row.
void DataPage::show_trial(const Trial& trial) {
    while (row_count() < trial.number) store_->append();
    auto row = store_->children()[static_cast<unsigned>(trial.number - 1)];
    const DataRow cells = row_of(trial);
    row->set_value(columns_.number, Glib::ustring(cells.number));
    row->set_value(columns_.visual, Glib::ustring(cells.visual));
    row->set_value(columns_.second, Glib::ustring(cells.second));
    table_.scroll_to_row(store_->get_path(row));
}

int DataPage::row_count() const { return static_cast<int>(store_->children().size()); }

// Answers Discard without asking when nothing is uncopied. Copied and Discard both let the caller
// go on; Cancel means the run must stay as it is.
DataPage::DiscardAnswer DataPage::confirm_discard_uncopied() {
    const int uncopied = run_.uncopied();
    if (uncopied <= 0) return DiscardAnswer::Discard;
    // A copy that another program replaced since is no copy any more.
    const bool replaced = run_.copy_replaced();
    Glib::ustring question;
    if (replaced) {
        question = uncopied == 1 ? Glib::ustring("Discard 1 recorded trial that is not on the clipboard?")
                                 : Glib::ustring::compose(
                                       "Discard %1 recorded trials that are not on the clipboard?", uncopied);
    } else {
        question = uncopied == 1
                       ? Glib::ustring("Discard 1 recorded trial that was not copied?")
                       : Glib::ustring::compose("Discard %1 recorded trials that were not copied?", uncopied);
    }
    Gtk::MessageDialog dialog(host_.window(), question, false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_NONE,
                              true);
    dialog.set_title("Velantis");
    std::string why;
    if (run_is_in_its_file(WriterWait::UpToTheDisk)) {
        // Reads the path without a test, so it relies on run_is_in_its_file answering true only
        // when there is a file path. A path may hold bytes that are no UTF-8, which GTK cannot
        // show, hence the repair.
        why = "They are kept in the data file " + utf8_repaired(*recorder_.state().file_path) + ".";
    } else if (!recorder_.caught_up() && recorder_.state().file_path) {
        why = "The disk has not yet taken every one of them into the data file " +
              utf8_repaired(*recorder_.state().file_path) + ".";
    } else {
        why = "The times live only in the data table until they are copied to the clipboard.";
    }
    if (replaced) why = std::string(kCopyReplaced) + " " + why;
    dialog.set_secondary_text(why);
    dialog.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
    dialog.add_button("_Discard", dialog_answer::kDiscard);
    dialog.add_button("C_opy first", dialog_answer::kCopyFirst);
    dialog.set_default_response(Gtk::RESPONSE_CANCEL);
    const int response = dialog.run();
    if (response == dialog_answer::kCopyFirst) {
        // A copy that fails counts as Cancel, so the trials are not thrown away on the strength of
        // a copy that was never made. Closing the dialog in any other way ends as Cancel too.
        return copy_to_clipboard() ? DiscardAnswer::Copied : DiscardAnswer::Cancel;
    }
    return response == dialog_answer::kDiscard ? DiscardAnswer::Discard : DiscardAnswer::Cancel;
}

void DataPage::start_new_run() {
    if (confirm_discard_uncopied() == DiscardAnswer::Cancel) return;
    // The page is not cleared here; that happens in the handler of signal_run_started.
    run_.start_new();
    host_.show_page(Page::Experiment);
}

// Returns true only when the clipboard took the text, and marks the trials as copied only then.
bool DataPage::copy_to_clipboard() {
    std::vector<DataRow> rows;
    rows.reserve(run_.trials().size());
    for (const Trial& trial : run_.trials()) rows.push_back(row_of(trial));
    auto clipboard = Gtk::Clipboard::get();
    if (!clipboard) {
        show_message(host_.window(), "The clipboard is not available: the data were not copied.",
                     Gtk::MESSAGE_ERROR);
        return false;
    }
    // Offered as set_text would, but with a callback of ours for when the
    // clipboard lets go of this copy.
    const int copy = ++copies_made_;
    // The number is raised before this call because set releases the previous copy on the way.
    // With copy 1 in place, copies_made_ is already 2 when on_copy_cleared(1) runs, so that call
    // is ignored. The text is built now and kept in the callback, so a later paste gives the
    // trials as they were at the copy. track_object ties the clearing callback to
    // clipboard_callbacks_, so the clipboard, which can outlive the page, does not call into it
    // once that is destroyed.
    const bool placed = clipboard->set(
        text_targets(),
        [text = clipboard_text(rows)](Gtk::SelectionData& selection, guint) { selection.set_text(text); },
        sigc::track_object([this, copy] { on_copy_cleared(copy); }, clipboard_callbacks_));
    if (!placed) {
        show_message(host_.window(), "The clipboard is not available: the data were not copied.",
                     Gtk::MESSAGE_ERROR);
        return false;
    }
    // An empty list means that every format offered may be stored by a clipboard manager when the
    // program ends. GTK forgets this when the clipboard's owner changes, so it has to follow each
    // successful set.
    clipboard->set_can_store(std::vector<Gtk::TargetEntry>{});
    run_.mark_copied();
    copy_state_label_.set_text(trials_text(rows.size()) + " copied to the clipboard");
    return true;
}

// A later copy of ours lets go of the one before it on the way: that keeps
// the mark. Only another program's taking the clipboard over takes it away.
void DataPage::on_copy_cleared(int copy) {
    if (copy != copies_made_) return;
    run_.clear_copied();
    if (run_.copy_replaced()) copy_state_label_.set_text("The copied trials are no longer on the clipboard");
}

// True means closing may go on. It asks only about a run that has trials, all of them copied, and
// is not in its file; uncopied trials are the matter of confirm_discard_uncopied. The file is
// checked last, so only when the other two tests leave the question open.
bool DataPage::confirm_close_losing_copy() {
    if (run_.trials().empty() || run_.uncopied() > 0 || run_is_in_its_file(WriterWait::UpToTheDisk)) {
        return true;
    }
    Gtk::MessageDialog dialog(host_.window(), "The copied trials leave the clipboard when Velantis closes.",
                              false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_NONE, true);
    dialog.set_title("Velantis");
    dialog.set_secondary_text(
        "No clipboard manager keeps them after the program ends, and the run is in no data file. Paste "
        "them where you keep them before you close.");
    dialog.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
    dialog.add_button("C_lose anyway", dialog_answer::kCloseAnyway);
    dialog.set_default_response(Gtk::RESPONSE_CANCEL);
    return dialog.run() == dialog_answer::kCloseAnyway;
}

// The builder has already made the C object; this constructor, in the form Gtk::Builder expects of
// derived widgets, only wraps it.
DataPage::PageBox::PageBox(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&) : Gtk::Box(object) {}

bool DataPage::PageBox::on_focus(Gtk::DirectionType direction) {
    // Tests whether there is an answer, not whether it is true: an answer of false must be
    // returned as well, and only without one does GTK's own focus order decide.
    if (const std::optional<bool> moved = focus_in_tab_order(*this, order_, direction)) return *moved;
    return Gtk::Box::on_focus(direction);
}

DataPage::PlotArea::PlotArea(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&)
    : Gtk::DrawingArea(object) {}

void DataPage::PlotArea::scale(double density) {
    // One factor for all four sizes keeps a natural size that is not below its minimum that way,
    // as GTK requires. GTK caches size requests, so without queue_resize it would go on using the
    // old ones.
    for (int* size : {&smallest_width_, &smallest_height_, &width_, &height_}) *size = scaled(*size, density);
    queue_resize();
}

void DataPage::PlotArea::get_preferred_width_vfunc(int& minimum, int& natural) const {
    minimum = smallest_width_;
    natural = width_;
}

void DataPage::PlotArea::get_preferred_height_vfunc(int& minimum, int& natural) const {
    minimum = smallest_height_;
    natural = height_;
}

}  // namespace velantis
