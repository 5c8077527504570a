/*
 * Works out the places from the window and control sizes alone, then derives each button's centre
 * from its place, so that place_around_centre() can put another size around the same point.
 */
#include "app/experiment/scene_layout.h"

namespace velantis {

namespace {

Place centred_in_window(const SceneInput& in, Size size) {
    return Place{(in.window_width - size.width) / 2, (in.window_height - size.height) / 2};
}

Point centre_of(Place place, Size size) {
    return Point{size.width / 2 + place.left, size.height / 2 + place.top};
}

}  // namespace

SceneLayout lay_out_scene(const SceneInput& in) {
    // Halved once for both buttons: a width of 801 gives 400, so the inner edges lie at 370 and
    // 430, 60 apart.
    const int half_width = in.window_width / 2;
    SceneLayout out{};
    out.fixation_point = centred_in_window(in, in.fixation_point);
    out.disc = centred_in_window(in, in.disc);
    out.left_button = Place{half_width - kButtonGapFromMiddle - in.left_button.width,
                            in.window_height - in.left_button.height - kButtonBottomMargin};
    out.right_button = Place{half_width + kButtonGapFromMiddle,
                             in.window_height - in.right_button.height - kButtonBottomMargin};
    out.left_button_centre = centre_of(out.left_button, in.left_button);
    out.right_button_centre = centre_of(out.right_button, in.right_button);
    return out;
}

Place place_around_centre(Point centre, Size size) {
    // Undoes centre_of() exactly for the same size, odd ones too: left 10 and width 51 give centre
    // 35, and 35 - 25 is 10 again.
    return Place{centre.x - size.width / 2, centre.y - size.height / 2};
}

}  // namespace velantis
