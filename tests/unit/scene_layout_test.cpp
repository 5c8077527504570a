/*
 * Checks the arithmetic that places the scene's controls, the height of the data table, and the
 * step that puts a resized button back around its centre. Each test feeds plain numbers to a
 * function and compares the result with values worked out by hand, so no window is needed. The
 * layout records a centre for both buttons, and place_around_centre turns such a centre and a size
 * back into a left and top. The last test ties the two together, since both must halve sizes with
 * the same rounding.
 */
#include "app/experiment/scene_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/data/data_table_layout.h"

namespace velantis {
namespace {

constexpr Size kFixationPoint{10, 10};
constexpr Size kDisc{200, 200};
constexpr Size kButton{66, 120};
// The normal size times 1.3, the width rounded up and the height down: 66 becomes 85.8 and so 86,
// 120 becomes 156.
constexpr Size kEnlargedButton{86, 156};

// Places and points are compared as text, which also makes a failure readable.
std::string text(Place p) { return "(" + std::to_string(p.left) + ", " + std::to_string(p.top) + ")"; }
std::string text(Point p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

SceneInput input(int width, int height, Size left_button = kButton, Size right_button = kButton) {
    return SceneInput{width, height, kFixationPoint, kDisc, left_button, right_button};
}

TEST(LayOutScene, PlacesEveryControlForTheWindowSize) {
    struct Case {
        std::string name;
        SceneInput in;
        SceneLayout expected;
    };
    // The expected pairs are the fixation point, the disc, the left and right button, then the two
    // button centres. The values keep each button's inner edge 30 pixels from the middle and its
    // lower edge 70 above the window's: at 1000 x 700 the left button stands at 500 - 30 - 66 =
    // 404 and 700 - 70 - 120 = 510. An enlarged button keeps those edges, so its centre moves,
    // from 437 to 427.
    const std::vector<Case> cases = {
        {"1000 x 700",
         input(1000, 700),
         {{495, 345}, {400, 250}, {404, 510}, {530, 510}, {437, 570}, {563, 570}}},
        {"1001 x 701: the odd pixel goes right and down of the halves",
         input(1001, 701),
         {{495, 345}, {400, 250}, {404, 511}, {530, 511}, {437, 571}, {563, 571}}},
        {"151 x 700: negative halves round toward zero",
         input(151, 700),
         {{70, 345}, {-24, 250}, {-21, 510}, {105, 510}, {12, 570}, {138, 570}}},
        {"151 x 101: the same for the disc's top",
         input(151, 101),
         {{70, 45}, {-24, -49}, {-21, -89}, {105, -89}, {12, -29}, {138, -29}}},
        {"left button enlarged while the window is resized",
         input(1000, 700, kEnlargedButton, kButton),
         {{495, 345}, {400, 250}, {384, 474}, {530, 510}, {427, 552}, {563, 570}}},
        {"right button enlarged while the window is resized",
         input(1000, 700, kButton, kEnlargedButton),
         {{495, 345}, {400, 250}, {404, 510}, {530, 474}, {437, 570}, {573, 552}}},
        {"odd button sizes: the centre is the left or top plus the size's half, rounded toward zero",
         input(1000, 700, {65, 121}, {65, 121}),
         {{495, 345}, {400, 250}, {405, 509}, {530, 509}, {437, 569}, {562, 569}}},
        {"150 x 100: smaller than the scene, the controls reach past the field's edges",
         input(150, 100),
         {{70, 45}, {-25, -50}, {-21, -90}, {105, -90}, {12, -30}, {138, -30}}},
        {"800 x 127: a low window",
         input(800, 127),
         {{395, 58}, {300, -36}, {304, -63}, {430, -63}, {337, -3}, {463, -3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneLayout got = lay_out_scene(c.in);
        // Every place has its own labelled check that doesn't stop the test, so one run shows all
        // the controls that moved.
        EXPECT_EQ(text(got.fixation_point), text(c.expected.fixation_point)) << "fixation point";
        EXPECT_EQ(text(got.disc), text(c.expected.disc)) << "disc";
        EXPECT_EQ(text(got.left_button), text(c.expected.left_button)) << "left button";
        EXPECT_EQ(text(got.right_button), text(c.expected.right_button)) << "right button";
        EXPECT_EQ(text(got.left_button_centre), text(c.expected.left_button_centre)) << "left button centre";
        EXPECT_EQ(text(got.right_button_centre), text(c.expected.right_button_centre))
            << "right button centre";
    }
}

TEST(DataTableHeight, ReachesToSeventyPixelsAboveTheWindowsLowerEdge) {
    constexpr int kTableTop = 56;
    // The height is the window's less the table's top and 70 pixels: 700 - 56 - 70 = 574.
    EXPECT_EQ(data_table_height(700, kTableTop), 574);
    EXPECT_EQ(data_table_height(701, kTableTop), 575);
    EXPECT_EQ(data_table_height(127, kTableTop), 1);  // one pixel of table left
    EXPECT_EQ(data_table_height(126, kTableTop), 0);  // exactly high enough for the table to vanish
    EXPECT_EQ(data_table_height(100, kTableTop), 0);  // never a negative height
}

TEST(PlaceAroundCentre, HalvesTheSizeTowardZero) {
    struct Case {
        Point centre;
        Size size;
        Place expected;
    };
    // Half the size is cut to a whole number before it is subtracted: a width of 5 around 10 gives
    // 10 - 2 = 8, and around -3 gives -3 - 2 = -5.
    const std::vector<Case> cases = {
        {{437, 570}, kEnlargedButton, {394, 492}},  // pressing the left button of the 1000 x 700 scene
        {{437, 570}, kButton, {404, 510}},          // and releasing it puts it back where the layout had it
        {{10, 10}, {5, 7}, {8, 7}},                 // odd sizes: the odd pixel goes right and down
        {{-3, -3}, {5, 5}, {-5, -5}},               // centres off the field are allowed
        {{0, 0}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(place_around_centre(c.centre, c.size)), text(c.expected))
            << "centre " << text(c.centre) << ", size " << c.size.width << " x " << c.size.height;
    }
}

TEST(PlaceAroundCentre, AgreesWithTheLayoutOnTheButtonsPlaces) {
    // A button shrunk back around the centre that the layout recorded returns to the place the layout
    // gave it, at every window size.
    for (const auto& [width, height] :
         std::vector<std::pair<int, int>>{{1000, 700}, {1001, 701}, {151, 101}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const SceneLayout normal = lay_out_scene(input(width, height));
        // This holds while both functions cut the half alike: at width 151 the layout gives left
        // -21 and centre -21 + 33 = 12, and 12 - 33 is -21 again. Rounding changed in just one of
        // them could shift a button of odd size by a pixel on release.
        EXPECT_EQ(text(place_around_centre(normal.left_button_centre, kButton)), text(normal.left_button));
        EXPECT_EQ(text(place_around_centre(normal.right_button_centre, kButton)), text(normal.right_button));
    }
}

}  // namespace
}  // namespace velantis
