/*
 * Derives a trial's three intervals in milliseconds by subtracting earlier moments from later
 * ones, so both moments must be recorded first.
 */
#include "app/run/trial.h"

#include "platform/text/number_format.h"

namespace velantis {

double Trial::visual_ms() const { return microseconds_to_milliseconds(released_at - onset_at); }
double Trial::second_ms() const { return microseconds_to_milliseconds(second_at - released_at); }
double Trial::delay_actual_ms() const { return microseconds_to_milliseconds(onset_at - pressed_at); }

}  // namespace velantis
