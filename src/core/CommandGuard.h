// Set once the first command runs inside its guard: from then on an exception
// that escapes a deferred call ends the process as one escaping a command does.
#pragma once

void SetCommandGuard();
bool IsCommandGuardSet();
