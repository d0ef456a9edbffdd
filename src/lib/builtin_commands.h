// The window shell's built-in commands that this program offers to local pages: application
// information, window queries, the message dialog and the opener.
#pragma once

#include "lib/app.h"
#include "platform/shell.h"

namespace brenik {

// Runs and answers the built-in `request.cmd` (already allowed by the tables); false when this
// program does not offer it (nothing answered).
bool run_builtin(App& app, Request& request);

}  // namespace brenik
