#include "app/experiment/scene_layout.h"

#include <algorithm>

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

Rect instructions_area(Size field, const SceneLayout& scene, Place origin) {
    // The virtual buttons only reach above the disc in a window too low for any text; they count
    // all the same, so that no size lets the instructions run into a control.
    const int highest_control =
        std::min({scene.disc.top, scene.fixation_point.top, scene.left_button.top, scene.right_button.top});
    const int bottom = std::min(field.height, highest_control - kInstructionsClearance);
    const int right = field.width - origin.left;
    return Rect{origin.left, origin.top, std::max(0, right - origin.left), std::max(0, bottom - origin.top)};
}

int fit_type_size(int largest, int smallest, int height, const std::function<int(int size)>& text_height) {
    if (largest <= smallest || text_height(largest) <= height) return std::max(largest, smallest);
    // Halving the range: text_height(low) is known to fit or low is the smallest size; high never fits.
    int low = smallest;
    int high = largest;
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        if (text_height(middle) <= height) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low;
}

}  // namespace velantis
