// RdmaConfig: the configuration values the RDMA socket reads at the moment
// of use. The default source gives the built-in values; the application
// installs a reader of its configuration at start-up, tests their own.
//
// Threading: the source is read on every use through an atomic; install it
// before RDMA sockets are used on other threads.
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

class RdmaConfig {
 public:
  using SourceFn = RdmaConfigValues (*)();
  // Null restores the built-in values.
  static void SetSource(SourceFn fn);
  static RdmaConfigValues Get();
};
