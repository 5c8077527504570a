// The scene on the Experiment page: its pictures, and their places whenever
// the window changes its size.
#include "app/main_form.h"
#include "app/scene/scene_layout.h"
#include "app/scene/scene_pictures.h"
#include "platform/color_picker.h"

namespace velantis {

namespace {

// Reads the size requested for the picture, not the one GTK allocated. GTK gives -1 for a side
// never requested, so CreateSceneImages has to run before the scene is laid out.
Size size_of(const Gtk::Widget& image) {
    int width = 0;
    int height = 0;
    image.get_size_request(width, height);
    return Size{width, height};
}

}  // namespace

// Needs the colour picker to exist, since its colour fills the disc. The sizes requested here are
// the ones FormResize later hands to the layout.
void TMainForm::CreateSceneImages() {
    SharedState& s = shared();
    s.CIRCLEBITMAP = make_disc_picture(StimulurSLHColorPicker->get_selected_color());
    CircleImage.set_size_request(s.CIRCLEBITMAP->get_width(), s.CIRCLEBITMAP->get_height());
    CircleImage.set(s.CIRCLEBITMAP);
    s.FIXATIONPOINTBITMAP = make_fixation_point_picture();
    FixationPointImage.set_size_request(s.FIXATIONPOINTBITMAP->get_width(),
                                        s.FIXATIONPOINTBITMAP->get_height());
    FixationPointImage.set(s.FIXATIONPOINTBITMAP);
    // Both virtual buttons share one bitmap of the normal size. The increased one is made and
    // stored here too, but neither image shows it yet.
    s.VIRTUALMOUSEBUTTONROUNDBITMAP = make_virtual_button_picture(s.BUTTON_WIDTH, s.BUTTON_HEIGHT);
    s.INCREASEDVIRTUALMOUSEBUTTONROUNDBITMAP =
        make_virtual_button_picture(s.INCREASED_BUTTON_WIDTH, s.INCREASED_BUTTON_HEIGHT);
    for (Gtk::Image* button : {&RightButtonRoundImage, &LeftButtonRoundImage}) {
        button->set_size_request(s.BUTTON_WIDTH, s.BUTTON_HEIGHT);
        button->set(s.VIRTUALMOUSEBUTTONROUNDBITMAP);
    }
}

// Stores the size of the window, not of the screen.
void TMainForm::GetScreenSize() {
    int width = 0;
    int height = 0;
    get_size(width, height);
    shared().MAIN_FORM_WIDTH = width;
    shared().MAIN_FORM_HEIGHT = height;
}

// Runs on the window's configure event, outside GTK's size allocation, so
// moving the scene's controls cannot start a loop of allocations.
bool TMainForm::FormResize(GdkEventConfigure* event) {
    SharedState& s = shared();
    GetScreenSize();
    // With a null event the size from GetScreenSize stands, so the scene can be laid out without a
    // configure event; otherwise the event's size wins.
    if (event != nullptr) {
        s.MAIN_FORM_WIDTH = event->width;
        s.MAIN_FORM_HEIGHT = event->height;
    }
    // The layout takes the data grid's top edge and gives back the height the grid is to have.
    const int grid_top = TabItemDataFixed.child_property_y(DataStringGridScroll);
    const SceneLayout layout = lay_out_scene(
        SceneInput{s.MAIN_FORM_WIDTH, s.MAIN_FORM_HEIGHT, size_of(FixationPointImage), size_of(CircleImage),
                   size_of(LeftButtonRoundImage), size_of(RightButtonRoundImage), grid_top});
    // The boxes are moved, not the images, because a Gtk::Fixed can move only its direct children.
    BackgroundBlackFixed.move(FixationPointImageBox, layout.fixation_point.left, layout.fixation_point.top);
    BackgroundBlackFixed.move(CircleImageBox, layout.disc.left, layout.disc.top);
    BackgroundBlackFixed.move(LeftButtonRoundImageBox, layout.left_button.left, layout.left_button.top);
    BackgroundBlackFixed.move(RightButtonRoundImageBox, layout.right_button.left, layout.right_button.top);
    // The stored centres are renewed together with the moves, so shared state agrees with where
    // the buttons now stand.
    s.LEFT_BUTTON_RECTANGLE_CENTER_X = layout.left_button_centre.x;
    s.LEFT_BUTTON_RECTANGLE_CENTER_Y = layout.left_button_centre.y;
    s.RIGHT_BUTTON_RECTANGLE_CENTER_X = layout.right_button_centre.x;
    s.RIGHT_BUTTON_RECTANGLE_CENTER_Y = layout.right_button_centre.y;
    int grid_width = 0;
    int grid_height = 0;
    DataStringGridScroll.get_size_request(grid_width, grid_height);
    // A new size request makes GTK lay out again, so it is made only when the height differs; the
    // requested width is passed back unchanged.
    if (grid_height != layout.data_grid_height)
        DataStringGridScroll.set_size_request(grid_width, layout.data_grid_height);
    // False lets the event go on to GTK's other handlers.
    return false;
}

// The disc is cleared and drawn anew in the picked colour, so its rim never
// keeps a trace of the colours picked before.
void TMainForm::StimulurSLHColorPickerChange() {
    SharedState& s = shared();
    // The picker can change before CreateSceneImages has made the disc; there is nothing to redraw
    // then.
    if (!s.CIRCLEBITMAP) return;
    redraw_disc_picture(s.CIRCLEBITMAP, StimulurSLHColorPicker->get_selected_color());
    // The same picture object was redrawn in place, so the image is given it again and asked to
    // repaint.
    CircleImage.set(s.CIRCLEBITMAP);
    CircleImage.queue_draw();
}

}  // namespace velantis
