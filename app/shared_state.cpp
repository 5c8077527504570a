/*
 * Builds the shared state on first use, then returns that same object.
 */
#include "app/shared_state.h"

namespace velantis {

SharedState& shared() {
    static SharedState state;
    return state;
}

}  // namespace velantis
