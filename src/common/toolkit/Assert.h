// Assert: reports a violated expectation in the log and goes on. Never stops
// the process: the callers are long-running loops that should keep serving.
// Threading: any thread.
#pragma once

#include <string>

// Logs "Unexpected condition <text>" at INFO on the general topic when
// `condition` is false; nothing else.
void Assert(bool condition, std::string text);
