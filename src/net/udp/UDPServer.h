// UDPServer ("udpsrv"): the agent's main UDP endpoint. It accepts the
// heartbeats of the cluster's servers and the answers to the agent's own UDP
// requests, and hands each to the message's Process with a response context
// on the receiving socket. RegistrationUDPServer ("regudp"): the short-lived
// endpoint of a master search made while no main server exists; it accepts
// heartbeats and acknowledgements only.
//
// Threading: handlers run on the server's thread, one message at a time.
#pragma once

#include "net/udp/AbstractUDPServer.h"

class UDPServer : public AbstractUDPServer {
 public:
  UDPServer(NetFilter* filter, const std::list<NicAddress>& nics, AckCache* ack_cache, unsigned short port,
            UdpServerEnv env);

  // Whether the main server hands a message of `type` to its handler.
  static bool IsAccepted(uint16_t type);

 protected:
  void HandleRequest(const sockaddr* from, NetMessage* msg, UdpSocket* sock) override;
};

class RegistrationUDPServer : public AbstractUDPServer {
 public:
  // A non-zero `port_shift` binds exactly `port` with address reuse off and
  // reads the bound port back.
  RegistrationUDPServer(NetFilter* filter, const std::list<NicAddress>& nics, AckCache* ack_cache,
                        unsigned short port, unsigned short port_shift, UdpServerEnv env);

  static bool IsAccepted(uint16_t type);

 protected:
  void HandleRequest(const sockaddr* from, NetMessage* msg, UdpSocket* sock) override;
};
