// The layout of the experiment field: where the fixation point, the disc and the two virtual mouse
// buttons go for a given window size, and the recorded centres of the buttons. Plain integer arithmetic;
// halves round toward zero, as C++ integer division does.
#pragma once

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

}  // namespace velantis
