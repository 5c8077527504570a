// The driver's connections to the X server. Each opened here outlives its
// server when the test says so (see survive_x_server_ends): its calls then do
// nothing, and the test reads that the server is gone instead of ending where
// it stands.
#pragma once

// Xlib's own name for a connection, without its macros.
typedef struct _XDisplay Display;

namespace velantis::testing {

// XOpenDisplay(name), marked so as to outlive its server once
// survive_x_server_ends() was called.
Display* open_x_connection(const char* name);

// From now on an X server that goes away leaves this process's connections
// to it doing nothing, instead of ending the process (Xlib's way). For a test
// that ends an X server under the program it drives.
void survive_x_server_ends();

}  // namespace velantis::testing
