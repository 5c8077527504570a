// The variables that the main window's handlers share. There is one instance
// for the program (`shared()`); the rules take a reference, so tests give
// them an instance of their own.
#pragma once

#include <cairomm/surface.h>

#include <cstdint>
#include <random>
#include <string>

#include "platform/stopwatch.h"

namespace velantis {

struct SharedState {
    // Settings in force.
    std::int32_t NUMBER_OF_MEASUREMENTS = 0;
    std::int32_t DELAY_FOR_STIMULUS_SHOWUP_START = 0;  // ms
    std::int32_t DELAY_FOR_STIMULUS_SHOWUP_END = 0;    // ms
    bool SHOW_VIRTUAL_MOUSE_BUTTONS = false;

    // Fixed defaults, set once at start-up.
    std::int32_t NUMBER_OF_MEASUREMENTS_DEFAULT = 0;
    std::int32_t DELAY_FOR_STIMULUS_SHOWUP_START_DEFAULT = 0;
    std::int32_t DELAY_FOR_STIMULUS_SHOWUP_END_DEFAULT = 0;

    // Last accepted values of the Options page's edits.
    std::int32_t NUMBER_OF_MEASUREMENTS_SAVED = 0;
    std::int32_t DELAY_FOR_STIMULUS_SHOWUP_START_SAVED = 0;
    std::int32_t DELAY_FOR_STIMULUS_SHOWUP_END_SAVED = 0;

    // Trial state.
    bool FIRST_BUTTON_CLICKED = false;
    bool SECOND_BUTTON_CLICKED = false;
    bool STIMULUS_SHOWN = false;
    std::int32_t DELAY_FOR_STIMULUS_SHOWUP = 0;         // ms
    double DELAY_FOR_STIMULUS_SHOWUP_IN_SECONDS = 0.0;  // s
    double STOP_WATCH_VISUAL_ELAPSED_IN_MS = 0.0;       // ms, three decimals
    double STOP_WATCH_2ND_BUTTON_ELAPSED_IN_MS = 0.0;   // ms, three decimals
    std::int32_t STEP_DATA_POINT = 0;                   // next row, 1-based
    Stopwatch STOP_WATCH_DELAY_STIMULUS;
    Stopwatch STOP_WATCH_VISUAL;
    Stopwatch STOP_WATCH_2ND_BUTTON;
    // Seeded once at start-up; a delay is never predictable from the clock.
    std::mt19937_64 RANDOM_GENERATOR{};

    // Scene pictures and geometry.
    Cairo::RefPtr<Cairo::ImageSurface> CIRCLEBITMAP;
    Cairo::RefPtr<Cairo::ImageSurface> FIXATIONPOINTBITMAP;
    Cairo::RefPtr<Cairo::ImageSurface> VIRTUALMOUSEBUTTONROUNDBITMAP;
    Cairo::RefPtr<Cairo::ImageSurface> INCREASEDVIRTUALMOUSEBUTTONROUNDBITMAP;
    double BUTTON_INCREASE_RATIO = 0.0;
    std::int32_t BUTTON_WIDTH = 0;
    std::int32_t BUTTON_HEIGHT = 0;
    std::int32_t INCREASED_BUTTON_WIDTH = 0;
    std::int32_t INCREASED_BUTTON_HEIGHT = 0;
    std::int32_t MAIN_FORM_WIDTH = 0;
    std::int32_t MAIN_FORM_HEIGHT = 0;
    std::int32_t LEFT_BUTTON_RECTANGLE_CENTER_X = 0;
    std::int32_t LEFT_BUTTON_RECTANGLE_CENTER_Y = 0;
    std::int32_t RIGHT_BUTTON_RECTANGLE_CENTER_X = 0;
    std::int32_t RIGHT_BUTTON_RECTANGLE_CENTER_Y = 0;

    // Settings file.
    std::string INI_FILENAME;
};

// The program's one instance.
SharedState& shared();

}  // namespace velantis
