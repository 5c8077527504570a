// The Data page: the table of the current run, a new run, and the copy to the
// clipboard.
#include <iostream>

#include "app/main_form.h"
#include "app/results/clipboard_text.h"

namespace velantis {

namespace {

constexpr int kColumnWidths[3] = {60, 80, 80};
constexpr const char* kColumnTitles[3] = {"Number", "Stimulus", "2nd button"};
// The number column is drawn like a header.
constexpr const char* kHeaderCellBackground = "#E6E6E6";

}  // namespace

// Rebuilds the table for a run. A fresh store replaces the old one, so earlier cells are gone, and
// the old columns go first so that a repeated call does not add them twice.
void TMainForm::SetUpDataTable() {
    SharedState& s = shared();
    data_store_ = Gtk::ListStore::create(data_columns_);
    DataStringGrid.remove_all_columns();
    // In the order of the titles and widths, which share the index c, and of the column numbers
    // data_cell takes.
    Gtk::TreeModelColumn<Glib::ustring>* columns[3] = {&data_columns_.number, &data_columns_.visual,
                                                       &data_columns_.second};
    for (int c = 0; c < 3; ++c) {
        auto* renderer = Gtk::make_managed<Gtk::CellRendererText>();
        renderer->property_editable() = false;
        if (c == 0) {
            renderer->property_cell_background() = kHeaderCellBackground;
            renderer->property_weight() = Pango::WEIGHT_BOLD;
        }
        auto* column = Gtk::make_managed<Gtk::TreeViewColumn>(kColumnTitles[c], *renderer);
        column->add_attribute(renderer->property_text(), *columns[c]);
        column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
        column->set_fixed_width(kColumnWidths[c]);
        DataStringGrid.append_column(*column);
    }
    // Blank rows for the planned trials; a negative count gives none.
    for (int row = 1; row <= std::max(s.NUMBER_OF_MEASUREMENTS, 0); ++row) data_store_->append();
    DataStringGrid.set_model(data_store_);
    // STEP_DATA_POINT is the row, counted from 1, that follows the last recorded one, so 1 means
    // nothing is recorded yet.
    s.STEP_DATA_POINT = 1;
    copied_through_row_ = 0;
}

int TMainForm::data_row_count() const {
    return data_store_ ? static_cast<int>(data_store_->children().size()) : 0;
}

std::string TMainForm::data_cell(int row, int column) const {
    // Rows count from 1 here but from 0 in the store; a row or column out of range reads as empty
    // text.
    if (!data_store_ || row < 1 || row > data_row_count() || column < 0 || column > 2) return {};
    const auto iter = data_store_->children()[static_cast<unsigned>(row - 1)];
    const Glib::ustring value = column == 0   ? iter->get_value(data_columns_.number)
                                : column == 1 ? iter->get_value(data_columns_.visual)
                                              : iter->get_value(data_columns_.second);
    return value.raw();
}

// The table grows when a run has more trials than it had rows: a recorded
// trial is never dropped.
void TMainForm::write_data_row(const RowWrite& row) {
    if (!data_store_ || row.row < 1) return;
    while (data_row_count() < row.row) data_store_->append();
    auto iter = data_store_->children()[static_cast<unsigned>(row.row - 1)];
    iter->set_value(data_columns_.number, Glib::ustring(row.cells[0]));
    iter->set_value(data_columns_.visual, Glib::ustring(row.cells[1]));
    iter->set_value(data_columns_.second, Glib::ustring(row.cells[2]));
    DataStringGrid.scroll_to_row(data_store_->get_path(iter));
}

int TMainForm::uncopied_rows() const {
    // Recorded rows past the last copied one: with STEP_DATA_POINT at 6 and 3 rows copied, 6 - 1 -
    // 3 = 2.
    return std::max(shared().STEP_DATA_POINT - 1 - copied_through_row_, 0);
}

// Returns Discard without asking when no recorded row is uncopied. Otherwise it blocks on the
// dialog, and only Cancel tells the caller to leave the table alone.
TMainForm::DiscardAnswer TMainForm::ConfirmDiscardUncopiedRows() {
    const int uncopied = uncopied_rows();
    if (uncopied == 0) return DiscardAnswer::Discard;
    const Glib::ustring question =
        uncopied == 1 ? Glib::ustring("Discard 1 recorded trial that was not copied?")
                      : Glib::ustring::compose("Discard %1 recorded trials that were not copied?", uncopied);
    Gtk::MessageDialog dialog(*this, question, false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_NONE, true);
    dialog.set_title("Velantis");
    dialog.set_secondary_text(
        "The times live only in the data table until they are copied to the clipboard.");
    // Positive ids cannot collide with GTK's own response codes, which are negative.
    enum Response { kCopy = 1, kDiscard = 2 };
    dialog.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
    dialog.add_button("_Discard", kDiscard);
    dialog.add_button("C_opy first", kCopy);
    dialog.set_default_response(Gtk::RESPONSE_CANCEL);
    const int response = dialog.run();
    // A failed copy counts as Cancel, so the rows stay in the table.
    if (response == kCopy) return CopyRecordedRows() ? DiscardAnswer::Copied : DiscardAnswer::Cancel;
    // Closing the dialog gives neither id and so cancels too.
    return response == kDiscard ? DiscardAnswer::Discard : DiscardAnswer::Cancel;
}

void TMainForm::ClearDataTableButtonClick() {
    if (ConfirmDiscardUncopiedRows() == DiscardAnswer::Cancel) return;
    set_timer1_enabled(true);
    InstructionsLabel.set_text(kNewMeasurementInstructions);
    if (data_store_) {
        // Blanks the cells but keeps the rows, so a table that grew during a longer run keeps its
        // length.
        for (auto& row : data_store_->children()) {
            row.set_value(data_columns_.number, Glib::ustring());
            row.set_value(data_columns_.visual, Glib::ustring());
            row.set_value(data_columns_.second, Glib::ustring());
        }
    }
    // Both are reset together: with copied_through_row_ left at 10, uncopied_rows would stay 0
    // through the next run's first ten trials, and discarding them would raise no question.
    shared().STEP_DATA_POINT = 1;
    copied_through_row_ = 0;
    PageControl1.set_current_page(PageControl1.page_num(TabItemExperiment));
}

void TMainForm::CopyDataToClipboardButtonClick() { CopyRecordedRows(); }

// Copies the whole run from row 1, rows copied before included, so each copy replaces the last one
// in full. On false, copied_through_row_ is unchanged and the rows still count as uncopied.
bool TMainForm::CopyRecordedRows() {
    std::vector<DataRow> rows;
    const int recorded = shared().STEP_DATA_POINT - 1;
    for (int row = 1; row <= recorded; ++row) {
        rows.push_back(DataRow{data_cell(row, 0), data_cell(row, 1), data_cell(row, 2)});
    }
    auto clipboard = Gtk::Clipboard::get();
    if (!clipboard) {
        ShowMessage("The clipboard is not available: the data were not copied.", Gtk::MESSAGE_ERROR);
        return false;
    }
    clipboard->set_text(clipboard_text(rows));
    // Lets a clipboard manager keep the text after the program has ended.
    clipboard->set_can_store(std::vector<Gtk::TargetEntry>{});
    copied_through_row_ = recorded;
    return true;
}

}  // namespace velantis
