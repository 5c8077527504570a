// Runs a piece of a test as a user without privileges, so that permission
// bits mean for the test what they mean for a lab's user.
#pragma once

#include <functional>
#include <string>

namespace velantis {

// What `work` returned, or, when `ran` is false, why it could not run as intended.
struct Outcome {
    bool ran = false;
    std::string text;
};

// Root reads and writes whatever the permission bits say. So as root `work` runs in a child
// process that first becomes the user and group "nobody" and must be able to reach `folder`;
// its text comes back through a pipe. Any other user runs `work` right here.
Outcome as_unprivileged_user(const std::string& folder, const std::function<std::string()>& work);

}  // namespace velantis
