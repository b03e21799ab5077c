// UdpSocket: one open datagram socket of a UDP message server with its two
// page-aligned 64 KiB buffers, one for receiving and one handed to handlers
// for their answers.
//
// Ownership: owned by its server; the buffers are owned by the record.
// Threading: the buffers are used by the server's own thread only; senders of
// other threads use `socket` under the server's send mutex.
#pragma once

#include <cstdlib>
#include <memory>

#include "net/sock/StandardSocket.h"

struct UdpSocket {
  static constexpr size_t kBufSize = 65536;

  UdpSocket() = default;
  ~UdpSocket() {
    std::free(resp_buf);
    std::free(recv_buf);
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  std::unique_ptr<StandardSocket> socket;
  char* resp_buf = nullptr;
  char* recv_buf = nullptr;
};
