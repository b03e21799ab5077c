// UdpTestEnv: the environment of a test's UDP server on a host whose
// configuration names no network planes: no address lies in a CIDR and no
// CIDR has an id. A test of the planes fills query_cidr and cidr_to_id
// itself.
#pragma once

#include <string>

#include "net/udp/AbstractUDPServer.h"

// `factory` decodes what the server receives (null: it only sends); each
// socket's receive buffer is raised to `tcp_buf_size`; the sockets keep
// their own settings and the real clock.
inline UdpServerEnv UdpTestEnv(const AbstractNetMessageFactory* factory, int tcp_buf_size) {
  return UdpServerEnv{.factory = factory,
                      .tcp_buf_size = tcp_buf_size,
                      .socket_settings = SocketSettings::BuiltIn(),
                      .query_cidr = [](const IpAddr&) { return std::string(); },
                      .cidr_to_id = [](const std::string&) { return -1; }};
}
