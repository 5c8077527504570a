// The layout of the experiment field: where the fixation point, the disc and the two virtual mouse
// buttons go for a given window size, the recorded centres of the buttons, and the area above them that
// the instructions may take. Plain integer arithmetic; halves round toward zero, as C++ integer division
// does.
#pragma once

#include <functional>

namespace velantis {

// Gap between the vertical line at half the window's width and the inner edge of each button.
constexpr int kButtonGapFromMiddle = 30;
// Gap between the lower edge of each button and the window's height.
constexpr int kButtonBottomMargin = 70;

struct Size {
    int width;
    int height;
};

struct Point {
    int x;
    int y;
};

struct Place {
    int left;
    int top;
};

struct SceneInput {
    int window_width;
    int window_height;
    Size fixation_point;  // current sizes of the controls (a pressed button has its enlarged size)
    Size disc;
    Size left_button;
    Size right_button;
};

struct SceneLayout {
    Place fixation_point;
    Place disc;
    Place left_button;
    Place right_button;
    Point left_button_centre;
    Point right_button_centre;
};

// Lays the scene out for the window's width W and height H, from the field's top left corner:
// the fixation point and the disc centred on (W / 2, H / 2), the left button's right edge 30 pixels
// left of W / 2 and the right button's left edge 30 pixels right of it, both buttons' lower edges
// 70 pixels above H; each button's centre is recorded as (left + width / 2, top + height / 2).
// A window smaller than the scene gives negative places.
SceneLayout lay_out_scene(const SceneInput& in);

// The place that puts a control of the given size around a centre: (cx - w / 2, cy - h / 2).
Place place_around_centre(Point centre, Size size);

// A rectangle of the field: columns left .. left + width - 1, rows top .. top + height - 1.
struct Rect {
    int left;
    int top;
    int width;
    int height;

    [[nodiscard]] bool is_empty() const { return width <= 0 || height <= 0; }
};

// Where the instructions begin at 96 dpi: their left and top edges, from the field's top left corner.
constexpr Place kInstructionsOrigin{17, 25};
// The rows kept free between the instructions and the highest control of the scene below them.
constexpr int kInstructionsClearance = 12;

// The area the instructions may take in a field of `field` size whose scene is laid out as `scene`: from
// `origin` to as far from the field's right edge as the origin is from its left edge, and down to
// kInstructionsClearance rows above the highest of the disc, the fixation point and the virtual buttons,
// never below the field's lower edge. The scene keeps its places at every window size (the disc stays at
// the middle, where the data files say it was): the instructions give way. A field too small for any text
// leaves an empty area (zero width or height), never a negative one.
Rect instructions_area(Size field, const SceneLayout& scene, Place origin = kInstructionsOrigin);

// The largest type size from `largest` down to `smallest` at which a text is no higher than `height`, as
// `text_height(size)` measures it (a smaller size never makes a text higher); `smallest` when even that
// is too high: the text then shows at `smallest`, and what does not fit the area stays out of it.
int fit_type_size(int largest, int smallest, int height, const std::function<int(int size)>& text_height);

}  // namespace velantis
