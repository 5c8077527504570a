#include "app/experiment/scene_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velantis {
namespace {

// Whether the two share a pixel; an empty rectangle shares none.
bool intersect(const Rect& a, const Rect& b) {
    return !a.is_empty() && !b.is_empty() && a.left < b.left + b.width && b.left < a.left + a.width &&
           a.top < b.top + b.height && b.top < a.top + a.height;
}

// Whether every pixel of `inner` lies in `outer` (an empty one lies anywhere).
bool lies_in(const Rect& inner, const Rect& outer) {
    return inner.is_empty() || (inner.left >= outer.left && inner.top >= outer.top &&
                                inner.left + inner.width <= outer.left + outer.width &&
                                inner.top + inner.height <= outer.top + outer.height);
}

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

std::string text(const Rect& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.width) +
           " x " + std::to_string(r.height) + ")";
}

Rect rect_of(Place place, Size size) { return Rect{place.left, place.top, size.width, size.height}; }

TEST(InstructionsArea, GoesFromTheOriginAcrossTheFieldToAboveTheDisc) {
    // A 1000 x 700 window whose field is 998 x 660 (the tabs above it): the disc's top is at 250.
    const SceneLayout scene = lay_out_scene(input(1000, 700));
    EXPECT_EQ(text(instructions_area({998, 660}, scene)), text(Rect{17, 25, 964, 250 - 12 - 25}));
    // Another origin, as on a denser screen, keeps the same margin on the right.
    EXPECT_EQ(text(instructions_area({998, 660}, scene, {34, 50})), text(Rect{34, 50, 930, 250 - 12 - 50}));
    // A field lower than the window's half plus the disc's: the field's edge ends the area first.
    EXPECT_EQ(text(instructions_area({998, 100}, scene)), text(Rect{17, 25, 964, 75}));
}

TEST(InstructionsArea, KeepsClearOfTheSceneAndInsideTheFieldAtEveryWindowSize) {
    struct Case {
        int window_width;
        int window_height;
        bool disc_in_field;  // the window leaves the field room for the whole disc
    };
    // Screens of 640 x 480 and 800 x 600 with a title bar, the window's first size without a window
    // manager, ordinary screens, a large one, and windows too small, too low or too narrow for the scene.
    const std::vector<Case> cases = {
        {640, 461, true},   {800, 581, true},   {640, 456, true}, {1024, 749, true}, {1280, 781, true},
        {1920, 1061, true}, {3840, 2141, true}, {400, 300, true}, {300, 200, false}, {151, 101, false},
        {2000, 250, false}, {250, 2000, true},  {1, 1, false},
    };
    // The field is the window without the tab strip and the notebook's border; in full screen it is the
    // whole window.
    const std::vector<std::pair<const char*, Size>> chromes = {{"with tabs", {2, 40}},
                                                               {"full screen", {0, 0}}};
    for (const Case& c : cases) {
        for (const auto& [chrome_name, chrome] : chromes) {
            SCOPED_TRACE(std::to_string(c.window_width) + " x " + std::to_string(c.window_height) + " " +
                         chrome_name);
            const Size field{std::max(0, c.window_width - chrome.width),
                             std::max(0, c.window_height - chrome.height)};
            const SceneLayout scene = lay_out_scene(input(c.window_width, c.window_height));
            const Rect area = instructions_area(field, scene);
            EXPECT_GE(area.width, 0) << text(area);
            EXPECT_GE(area.height, 0) << text(area);
            EXPECT_TRUE(lies_in(area, Rect{0, 0, field.width, field.height})) << text(area);
            const Rect disc = rect_of(scene.disc, kDisc);
            EXPECT_FALSE(intersect(area, disc)) << text(area) << " and the disc " << text(disc);
            EXPECT_FALSE(intersect(area, rect_of(scene.fixation_point, kFixationPoint))) << text(area);
            // The virtual buttons, also while pressed (grown around their centres).
            for (const auto& [place, centre] : {std::pair{scene.left_button, scene.left_button_centre},
                                                std::pair{scene.right_button, scene.right_button_centre}}) {
                EXPECT_FALSE(intersect(area, rect_of(place, kButton))) << text(area);
                EXPECT_FALSE(
                    intersect(area, rect_of(place_around_centre(centre, kEnlargedButton), kEnlargedButton)))
                    << text(area);
            }
            if (c.disc_in_field) {
                EXPECT_TRUE(lies_in(disc, Rect{0, 0, field.width, field.height})) << text(disc);
                EXPECT_FALSE(area.is_empty()) << "a field with the whole disc leaves the text no room";
            }
        }
    }
}

TEST(FitTypeSize, TakesTheLargestSizeWhoseTextFits) {
    // A text of five lines, each 1.25 times its type size high.
    const auto five_lines = [](int size) { return 5 * size * 5 / 4; };
    struct Case {
        const char* name;
        int height;
        int expected;
    };
    const std::vector<Case> cases = {
        {"room for the largest", 1000, 24},          {"exactly the largest", 150, 24},
        {"a pixel short of the largest", 149, 23},   {"exactly a size between", 100, 16},
        {"a pixel short of the next size", 105, 16}, {"exactly the smallest", 62, 10},
        {"not even the smallest", 20, 10},           {"no room at all", 0, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_type_size(24, 10, c.height, five_lines), c.expected) << c.name;
    }
}

TEST(FitTypeSize, NeverTakesASizeThatDoesNotFitWhenASmallerOneDoes) {
    // Heights that grow in uneven steps, as wrapped lines do: every available height from nothing to
    // more than the largest needs.
    const auto wrapped = [](int size) { return size * 6 + (size > 15 ? 40 : 0) + (size > 20 ? 35 : 0); };
    for (int height = 0; height <= 260; ++height) {
        const int size = fit_type_size(24, 10, height, wrapped);
        ASSERT_GE(size, 10);
        ASSERT_LE(size, 24);
        if (wrapped(10) <= height) {
            EXPECT_LE(wrapped(size), height) << "height " << height << ": size " << size << " does not fit";
            if (size < 24) {
                EXPECT_GT(wrapped(size + 1), height) << "height " << height << ": " << size + 1 << " fits";
            }
        } else {
            EXPECT_EQ(size, 10) << "height " << height;
        }
    }
}

}  // namespace
}  // namespace velantis
