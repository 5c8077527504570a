/*
 * Supplies the wording for each stage of a trial, which Run copies into the FieldUpdate its
 * operations return.
 */
#include "app/run/instructions.h"

#include "platform/text/number_format.h"

namespace velantis {

// The header's extern declaration gives these const pointers external linkage; without that
// include they would be local here.
const char* const kOpeningInstructions =
    "Press left mouse button.\n"
    "Keep left mouse button pressed\n"
    "until circle shows up.\n"
    "Then release left mouse button and press right\n"
    "mouse button as quickly as you can.";

const char* const kNewRunInstructions =
    "Press left mouse button. \n"
    "Keep left mouse button pressed \n"
    "until circle shows up. \n"
    "Then release left mouse button and press right \n"
    "mouse button as quickly as you can.";

const char* const kHoldInstructions =
    "Keep left mouse button pressed \n"
    "until circle shows up. \n"
    "Then release left mouse button and press right \n"
    "mouse button as quickly as you can.";

// Also the caption when the disc is up but the release is stamped before its onset, say 4999
// against 5000.
const char* const kEarlyReleaseInstructions =
    "Visual stimulus has not shown up yet \n"
    "when you have released mouse button. \n"
    "Press left mouse button to repeat.";

// Replaces the last trial's times: with 30 trials, the 30th right press shows this.
const char* const kCompletedInstructions =
    "Reaction time measurements completed. \n"
    "Use data table to view measured data.";

// Its last line invites another trial, so Run calls it only while the recorded number is below the
// trial count.
std::string reaction_times_caption(double visual_ms, double second_button_ms) {
    return "Reaction times are: \n" + format_time(visual_ms) + " ms (visual stimulus) \n" +
           format_time(second_button_ms) + " ms (second button) \n" +
           "Press left mouse button for next measurement.";
}

}  // namespace velantis
