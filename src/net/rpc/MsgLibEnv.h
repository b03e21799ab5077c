// MsgLibEnv: what the request exchange takes from the application -- the
// agent's own node (handed to the pools as the announcing node), the message
// factory that decodes responses, and the local NIC lists the pools connect
// from. The default environment has no local node, decodes with the whole
// catalogue and takes the NIC lists of the installed NodeEnv. The
// application installs its own at start-up; tests install fakes.
//
// Threading: Install before requests run on other threads. Every operation
// must be callable from any thread at any time.
#pragma once

#include "net/msg/NetMessageFactory.h"
#include "net/sock/NicAddress.h"

class Node;

class MsgLibEnv {
 public:
  virtual ~MsgLibEnv() = default;

  // The agent's own node; null when the application has none.
  virtual const Node* local_node() const { return nullptr; }
  virtual const AbstractNetMessageFactory& net_msg_factory() const;
  // The local NIC list of the main pools and the sync list of the sync
  // pools (the main list when the agent keeps no sync list).
  virtual NicAddressListPtr local_nic_list() const;
  virtual NicAddressListPtr sync_nic_list() const;
  // Whether `node`'s software accepts `msg` (the peer version gate); the
  // default accepts everything.
  virtual bool NodeSupports(const NetMessage& /*msg*/, Node& /*node*/) const { return true; }

  // The installed environment, or the default one.
  static MsgLibEnv& Current();
  // Null restores the default. The caller keeps `env` alive while requests
  // may run.
  static void Install(MsgLibEnv* env);
};
