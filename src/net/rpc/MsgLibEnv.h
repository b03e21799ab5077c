// MsgLibEnv: what the request exchange takes from the application -- the
// agent's own node (handed to the pools as the node that every new
// connection announces), the message factory that decodes responses, and
// the local NIC lists the pools connect from. There is no environment
// without an application: the application installs its own at start-up,
// tests install theirs, and a request made while none is installed is a
// fault of the program (std::logic_error).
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

  // The agent's own node, which every new connection announces to its peer.
  virtual const Node* local_node() const = 0;
  virtual const AbstractNetMessageFactory& net_msg_factory() const = 0;
  // The local NIC list of the main pools and the sync list of the sync
  // pools (the main list when the agent keeps no sync list). By default
  // those of the installed NodeEnv.
  virtual NicAddressListPtr local_nic_list() const;
  virtual NicAddressListPtr sync_nic_list() const;

  // The installed environment. Throws std::logic_error when none is.
  static MsgLibEnv& Current();
  // Null uninstalls. The caller keeps `env` alive while requests may run.
  // Returns the environment installed before, for a caller that puts it
  // back.
  static MsgLibEnv* Install(MsgLibEnv* env);
};
