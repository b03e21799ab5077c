// RdmaNicProbe: the RDMA probe of NIC discovery over the engine. It asks the
// connection manager whether the host has devices, and finds the link layer
// behind an address by binding a short-lived RDMA socket to it and asking the
// device the identifier resolved to. It lives beside the engine so that NIC
// discovery itself does not depend on the RDMA libraries.
//
// Threading: no state of its own; each call makes and releases its own
// socket, so calls may run on any thread.
#pragma once

#include "net/nic/NicPlatform.h"

class RdmaNicProbe : public RdmaProbe {
 public:
  bool DevicesExist() override;
  // Throws SocketException when the probe socket cannot be made or bound
  // (its texts are those of RDMASocketImpl); the socket is released on every
  // path.
  uint32_t LinkLayerOf(const NicAddress& nic) override;
};
