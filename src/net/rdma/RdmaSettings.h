// RdmaSettings: the configuration values an RDMA socket reads at the moment
// of use. A socket holds the settings it was built with (an accepted socket
// those of its listener); the application passes one that reads its
// configuration, and code that runs outside an application passes
// BuiltIn(), the built-in values.
//
// Ownership: not owned by the sockets; the settings outlive every socket
// built with them.
//
// Threading: Values may be called from any thread at any time.
#pragma once

#include <cstdint>

struct RdmaConfigValues {
  // Time slice of the data path's waits; dynamic.
  uint32_t rdma_timeout_ms = 1000;
  // How long a connect waits for the peer's answer; dynamic.
  uint32_t rdma_conn_timeout_ms = 1000;
  // Geometry of accepted connections, for the zero-copy decision.
  uint32_t rdma_buf_num = 40;
  uint32_t rdma_buf_size = 32768;
  // Batch window of vectored one-sided transfers in KiB; 0: unwindowed.
  uint32_t rdma_submit_size_kb = 0;
};

class RdmaSettings {
 public:
  virtual ~RdmaSettings() = default;
  // The values as they are now (dynamic ones may change between two reads).
  virtual RdmaConfigValues Values() const = 0;

  // The built-in values.
  static const RdmaSettings& BuiltIn();
};
