// The Data page: the table of the run's trials (a view of the run, never read
// back), "Start new measurement", "Copy data to clipboard", the participant,
// the run's data file and its folder, and the run summed up in words and in a
// plot. The page is laid out in boxes that share out the window's room, so
// it fits a 640x480 screen and keeps its look on larger ones.
#pragma once

#include <glibmm/dispatcher.h>
#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "app/data/background_recorder.h"
#include "app/page_host.h"
#include "app/run/run.h"
#include "platform/gtk_util.h"

namespace velantis {

namespace testing {
class WindowTestView;
}

class DataPage {
  public:
    DataPage(const Glib::RefPtr<Gtk::Builder>& builder, Run& run, PageHost& host);
    ~DataPage();
    DataPage(const DataPage&) = delete;
    DataPage& operator=(const DataPage&) = delete;

    [[nodiscard]] Gtk::Widget& page() { return page_; }
    // Lays the page out at the screen's pixel density (design pixels are at 96 dpi).
    void scale(double density);

    // How the disc is timed, for the data files' "#" lines.
    void set_timing_line(const std::string& line);
    // Where the display the disc is timed on is learnt when a run's file is made.
    void set_display_source(RunRecorder::DisplaySource source) {
        recorder_.set_display_source(std::move(source));
    }
    // And how the button times are taken, learnt at the same moment.
    void set_button_times_source(RunRecorder::ButtonTimesSource source) {
        recorder_.set_button_times_source(std::move(source));
    }
    // How long a question or a close waits for the data file's writer to
    // catch up: briefly, when the session ends by a signal or with the
    // display, or up to kDiskWait, saying so after a moment, otherwise.
    enum class WriterWait { Brief, UpToTheDisk };
    static constexpr std::chrono::milliseconds kBriefWait{700};
    static constexpr std::chrono::milliseconds kQuietWait{1000};
    static constexpr std::chrono::milliseconds kDiskWait{10000};
    // Whether every trial of the run is in its data file. The file is looked
    // for first (one deleted during the run is written again with the run so
    // far, and the page says so), and the writer is waited for, as `wait`
    // says: a trial it has not written by then counts as in no file.
    [[nodiscard]] bool run_is_in_its_file(WriterWait wait);
    // How many of the run's trials, counted back from its last, are in no
    // data file, found as run_is_in_its_file finds it.
    [[nodiscard]] int trials_in_no_file(WriterWait wait);

    // Asks before recorded trials that were not copied (or whose copy another
    // program replaced on the clipboard since) are dropped.
    enum class DiscardAnswer { Cancel, Discard, Copied };
    DiscardAnswer confirm_discard_uncopied();
    // Before a close that takes copied trials off the clipboard (no clipboard
    // manager keeps them) while no data file holds them all: whether to close.
    bool confirm_close_losing_copy();

  private:
    friend class testing::WindowTestView;

    // The page's top box: Tab and Shift+Tab go through its controls in a
    // given order rather than by their places on the screen (as
    // TabOrderFixed does for a fixed layout).
    class PageBox : public Gtk::Box {
      public:
        PageBox(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
        void set_tab_order(std::vector<Gtk::Widget*> order) { order_ = std::move(order); }

      protected:
        bool on_focus(Gtk::DirectionType direction) override;

      private:
        std::vector<Gtk::Widget*> order_;
    };

    // The plot's area: the layout's size where the page has room for it,
    // smaller (down to a size that still reads) where it has not.
    class PlotArea : public Gtk::DrawingArea {
      public:
        PlotArea(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
        void scale(double density);

      protected:
        void get_preferred_width_vfunc(int& minimum, int& natural) const override;
        void get_preferred_height_vfunc(int& minimum, int& natural) const override;

      private:
        int smallest_width_ = 240;
        int smallest_height_ = 80;
        int width_ = 520;
        int height_ = 170;
    };

    class Columns : public Gtk::TreeModel::ColumnRecord {
      public:
        Columns() {
            add(number);
            add(visual);
            add(second);
        }
        Gtk::TreeModelColumn<Glib::ustring> number, visual, second;
    };

    void set_up_table();
    void fit_column_titles();
    void show_run();
    void show_trial(const Trial& trial);
    void record(const Trial& trial);
    void open_run_file();
    void follow_options();
    void show_file_state();
    // Waits for the writer as `wait` says; returns whether it caught up.
    bool catch_up(WriterWait wait);
    void show_summary();
    void start_new_run();
    void open_data_folder();
    // Says under the participant's name when the data file's name takes only
    // a part of it, and when a new name will only count from the next run.
    void show_participant_note();
    [[nodiscard]] int row_count() const;
    // Puts the recorded trials on the clipboard; false when it is not there.
    bool copy_to_clipboard();
    // The clipboard let go of the copy numbered `copy`: replaced by another
    // program's, or by a later copy of ours.
    void on_copy_cleared(int copy);

    Run& run_;
    PageHost& host_;
    PageBox& page_;
    Gtk::ScrolledWindow& table_scroll_;
    Gtk::TreeView& table_;
    Gtk::Button& new_run_button_;
    Gtk::Button& copy_button_;
    Gtk::Label& copy_state_label_;
    Gtk::Button& open_folder_button_;
    Gtk::Entry& participant_entry_;
    Gtk::Label& participant_note_;
    Gtk::Label& data_file_label_;
    Gtk::Label& summary_visual_label_;
    Gtk::Label& summary_second_label_;
    Gtk::Label& summary_early_label_;
    PlotArea& run_plot_;
    // Declared before the recorder, whose writer thread tells it of changes
    // until the recorder is gone.
    Glib::Dispatcher recorder_changed_;
    BackgroundRecorder recorder_;
    Columns columns_;
    Glib::RefPtr<Gtk::ListStore> store_;
    std::vector<sigc::connection> connections_;
    int copies_made_ = 0;
    // The name the open run's data file was made with, once its first trial
    // is recorded: the recorder names the file then, and a later change of
    // the name counts from the next run.
    std::optional<Glib::ustring> run_participant_;
    // The clipboard calls back while it holds a copy, which can outlast the
    // page: its callbacks are tracked by this and fall silent with it.
    sigc::trackable clipboard_callbacks_;
};

}  // namespace velantis
