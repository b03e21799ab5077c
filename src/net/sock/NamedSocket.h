// NamedSocket: a unix-domain stream socket bound or connected by a
// file-system path instead of an address and port. After the connect or
// accept it sends and receives exactly like a StandardSocket stream.
//
// Threading: one thread at a time (Socket).
#pragma once

#include <string>

#include "net/sock/StandardSocket.h"

class NamedSocket : public StandardSocket {
 public:
  // An AF_UNIX stream named "localhost:" + path. Throws SocketException for a
  // path longer than a unix socket address holds (107 bytes).
  NamedSocket(const SocketSettings& settings, const std::string& path, const NicAddressList& local_nics);
  ~NamedSocket() override = default;

  using Socket::Connect;

  // Both connect forms ignore their arguments and connect to the path.
  void Connect(const char* host, uint16_t port) override;
  void Connect(const sockaddr* addr, socklen_t addr_len) override;
  // Binds to the path; the port is ignored.
  void BindToAddr(uint16_t port) override;
  std::unique_ptr<Socket> Accept(sockaddr* addr, socklen_t* addr_len) override;
  int64_t read(void*, uint64_t, uint64_t, uint32_t, uint64_t, uint32_t) override;
  int64_t write(void*, uint64_t, uint64_t, uint32_t, uint64_t, uint32_t) override;
  int readv(void*, int, const uint64_t*, const uint32_t*, uint32_t, const uint64_t*, uint32_t) override;
  int writev(void*, int, const uint64_t*, const uint32_t*, uint32_t, const uint64_t*, uint32_t) override;

  // Throws SocketException "Unable to bind to named socket: ..." on failure;
  // names the socket "Listen(named socket: <path>)".
  virtual void BindToPath();
  // Connects within a fixed 5000 ms. Throws SocketConnectException.
  virtual void ConnectToPath();

  const std::string& path() const { return path_; }

 private:
  // An accepted end around `fd`.
  NamedSocket(const SocketSettings& settings, int fd, const std::string& path, const NicAddressList& local_nics);

  // Constant after construction.
  std::string path_;
};
