// velantis: reaction times with a two-button mouse.
#include "app/experiment/display_timing.h"
#include "app/program.h"

int main(int argc, char** argv) {
    return velantis::run_program(argc, argv, [](const velantis::DisplayChoice& choice) {
        return std::make_unique<velantis::DisplayTiming>(choice);
    });
}
