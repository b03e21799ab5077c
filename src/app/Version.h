// The agent's version: the text printed in start-up lines and error frames
// and reported by the local node (product version, then the build time and
// the source revision), and the version code the local node reports.
#pragma once

#include <cstdint>

const char* AgentVersion();

// The version code the local node reports beside its version text.
inline constexpr uint32_t kAgentVersionCode = 0x04070300;
