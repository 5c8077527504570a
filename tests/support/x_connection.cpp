#include "tests/support/x_connection.h"

#include <X11/Xlib.h>

namespace velantis::testing {

namespace {

int report_lost_connection(Display*) { return 0; }

void keep_process_going(Display*, void*) {}

}  // namespace

Display* open_x_connection(const char* name) {
    Display* display = XOpenDisplay(name);
    // Xlib ends the process after the handler of a lost connection unless the
    // connection has an exit handler of its own; this one lets it go on.
    if (display != nullptr) XSetIOErrorExitHandler(display, keep_process_going, nullptr);
    return display;
}

void survive_x_server_ends() { XSetIOErrorHandler(report_lost_connection); }

}  // namespace velantis::testing
