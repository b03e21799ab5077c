// RpcTimeoutCfg: how long the receive of a response frame may wait.
//
// Threading: a plain value.
#pragma once

#include <cstdint>

struct RpcTimeoutCfg {
  int32_t ms = 0;
  // Wait at least 120 s (a negative ms: without limit).
  bool at_least = false;
  // Wait exactly ms; wins over at_least.
  bool exact = false;
};

// The wait of a request that names none of its own: at least the default
// 120 s, as every request of the works to the servers.
inline constexpr RpcTimeoutCfg kDefaultRpcTimeout{0, true, false};
