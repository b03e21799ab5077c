// etcd::ClientEnv: what the etcd client takes from the application it
// serves -- the local NICs whose interfaces its channels bind to, the
// configuration that names the etcd user, the control queue and started
// state of the parallel leader search, and whether the local node is the
// master (only the master's calls may rebuild the channel or wait for one
// another thread rebuilds). The application object implements it.
//
// Threading: every operation may be called from any thread at any time.
#pragma once

#include "net/sock/NicAddress.h"

class ICommonConfig;
class MultiWorkQueue;

namespace etcd {

class ClientEnv {
 public:
  virtual ~ClientEnv() = default;

  // The local NICs; null: none.
  virtual NicAddressListPtr local_nic_list_ptr() = 0;
  // Null: no etcd user is configured.
  virtual ICommonConfig* common_config() = 0;
  // The queue of the parallel leader search; null: the search runs on the
  // caller's thread.
  virtual MultiWorkQueue* GetControlQueue() const = 0;
  // Whether the application has started (and its control queue with it).
  virtual bool app_start() = 0;
  virtual bool local_node_is_master() const = 0;
};

}  // namespace etcd
