// AgentLimits: how long the end-to-end tests wait for the daemon, one set
// for all of them. Generous: under the sanitizers on a loaded machine the
// daemon takes seconds where a quiet one takes a fraction, and a limit only
// ends a wait that has already failed.
#pragma once

#include <chrono>

// For the daemon to start: its API to serve, or its first lines.
inline constexpr std::chrono::milliseconds kStartLimit{20000};
// For the daemon to exit after SIGTERM.
inline constexpr std::chrono::milliseconds kExitLimit{20000};
// For one API call (its deadline).
inline constexpr std::chrono::milliseconds kCallLimit{30000};
// For the daemon's API when a setup runs before it, such as one that
// launches and seeds an S3 store: under load that alone can take most of a
// minute.
inline constexpr std::chrono::milliseconds kSetupStartLimit{90000};
