// StandardSocket: the BSD-socket implementation of Socket, for TCP streams,
// UDP endpoints, unix-domain streams (NamedSocket) and socket pairs. Each
// object owns its socket descriptor and a private epoll set that watches only
// that descriptor for input; every receive with a time-out waits on it.
//
// Sends push the whole buffer (partial writes are continued) with
// MSG_NOSIGNAL. Receives with a time-out tell a silent peer
// (SocketTimeoutException), a closed peer (SocketDisconnectException) and a
// hard error apart. Every failed system call becomes an exception whose text
// is a fixed prefix and strerror; the socket keeps no error state and is
// discarded by its owner after one.
//
// A socket reads its connect time-out when it is made and its keep-alive
// timing when that is switched on, from the settings it was built with,
// which also give the clock that times slow sends and receives; the settings
// outlive the socket, and an accepted or paired socket takes those of its
// maker.
//
// Threading: one thread at a time (Socket).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

#include "net/sock/Socket.h"
#include "net/sock/SocketSettings.h"

struct epoll_event;

class StandardSocket : public PooledSocket {
 public:
  // A new socket(domain, type, protocol) with its epoll set. Throws
  // SocketException "Failed socket() err=", "Failed epoll_create() err=" or
  // "Failed epoll_ctl() err=" and releases what it made.
  StandardSocket(const SocketSettings& settings, int domain, int type, int protocol, const NicAddressList& local_nics);
  // Wraps a connected stream descriptor. On an epoll failure the descriptor
  // is left to the caller (not closed) and SocketException is thrown.
  StandardSocket(const SocketSettings& settings, int fd, uint16_t family, const IpAddr& peer,
                 const std::string& peer_name, const NicAddressList& local_nics);
  ~StandardSocket() override;

  // Two connected sockets named "Localhost:PeerFD#<own fd>". Throws
  // SocketConnectException "Unable to create local SocketPair. SysErr: ...".
  static void CreateSocketPair(const SocketSettings& settings, int family, int type, int protocol,
                               const NicAddressList& local_nics, std::unique_ptr<StandardSocket>* first,
                               std::unique_ptr<StandardSocket>* second);

  using Socket::Connect;

  int GetFD() const override { return fd_; }
  void Connect(const char* host, uint16_t port) override;
  void Connect(const sockaddr* addr, socklen_t addr_len) override;
  void BindToAddr(uint16_t port) override;
  // Backlog 1024; a listening socket keeps no epoll set.
  void Listen() override;
  std::unique_ptr<Socket> Accept(sockaddr* addr, socklen_t* addr_len) override;
  void Shutdown() override;
  void ShutdownAndRecvDisconnect(int timeout_ms) override;
  void set_conn_timeout_ms(int timeout_ms) override { conn_timeout_ms_ = timeout_ms; }
  int conn_timeout_ms() const { return conn_timeout_ms_; }
  void SetSendNotifyMode(bool) override {}
  void SetTimeOutLog(bool) override {}
  int64_t read(void*, uint64_t, uint64_t, uint32_t, uint64_t, uint32_t) override;
  int64_t write(void*, uint64_t, uint64_t, uint32_t, uint64_t, uint32_t) override;
  int readv(void*, int, const uint64_t*, const uint32_t*, uint32_t, const uint64_t*, uint32_t) override;
  int writev(void*, int, const uint64_t*, const uint32_t*, uint32_t, const uint64_t*, uint32_t) override;
  int64_t Send(const void* buf, uint64_t len, int flags) override;
  // A zero length returns 0 and sends nothing (no empty datagram).
  int64_t Sendto(const void* buf, uint64_t len, int flags, const sockaddr* to, socklen_t to_len) override;
  int64_t Recv(void* buf, uint64_t len, int flags) override;
  int64_t RecvT(void* buf, uint64_t len, int flags, int timeout_ms) override;
  int64_t ZcopyRecvT(std::vector<iovec>& iov_out, uint64_t len, int flags, int timeout_ms) override;
  int64_t ZcopySend(const void* buf, uint64_t len, int flags, void*) override { return Send(buf, len, flags); }
  void ZcopyBufferInfo(uint32_t* count, uint32_t* size) override;
  int PostRecvs() override { return 0; }
  void* GetMemCtx() override { return nullptr; }
  void GetParityBufferInfo(char** area, uint32_t* size) override;

  // Binds to one address (no scope id); peer_name_ becomes "Listen" + the
  // endpoint text.
  void Bind(const IpAddr& addr, uint16_t port);
  // Tries ports base..base+shift in order; an IPv6 link-local address takes
  // its scope id. Throws SocketException "Unable to bind to ip: ..." naming
  // the range when every port failed.
  void Bind(const IpAddr& addr, uint16_t base_port, uint16_t port_shift);
  void Bind(uint16_t port) { Socket::Bind(port); }

  // A datagram to `addr`. An IPv6 link-local peer needs a scope: `scope_id`
  // when above 0, else each scope of the IPv6 local NICs in turn. Throws
  // SocketException when nothing could be sent, including when no scope is
  // known for a link-local peer.
  int64_t Sendto(const void* buf, uint64_t len, int flags, const IpAddr& addr, uint16_t port, int scope_id);
  int64_t Broadcast(const void* buf, uint64_t len, int flags, in_addr addr, uint16_t port);
  int64_t Recvfrom(void* buf, uint64_t len, int flags, sockaddr* from, socklen_t* from_len);
  int64_t RecvfromT(void* buf, uint64_t len, int flags, sockaddr* from, socklen_t* from_len, int timeout_ms);
  // Waits for input without reading: true when there is some, false after
  // the time-out. Throws SocketInterruptedPollException when a signal cut
  // the wait, SocketException on an error condition.
  bool WaitForIncomingData(int timeout_ms);

  void SetSendTimeo(unsigned seconds);
  void SetRecvTimeo(unsigned seconds);
  // SO_KEEPALIVE, then the keep-alive timing of the configuration and a
  // 6000 ms TCP_USER_TIMEOUT on IP sockets.
  void SetSoKeepAlive(bool enable);
  // Nothing on an IPv6 socket.
  void SetSoBroadcast(bool enable);
  void SetSoReuseAddr(bool enable);
  int GetSoRcvBuf();
  // Grows the receive buffer to at least `size` (asks for half: the kernel
  // doubles what it is given); never shrinks it.
  void SetSoRcvBuf(int size);
  void SetTcpNoDelay(bool enable);
  void SetTcpCork(bool enable);
  // Binds to the interface that carries the IPv4 address; nothing when none
  // does.
  void SetSoBindToDevice(const std::string& ipv4);

  uint16_t family() const { return family_; }
  bool is_datagram() const { return is_datagram_; }
  bool HasEpoll() const { return epoll_fd_ != -1; }
  const SocketSettings& settings() const { return settings_; }
  timespec Now(clockid_t clock) const override { return settings_.Now(clock); }

 protected:
  // Constant after construction.
  const SocketSettings& settings_;
  int fd_;
  uint16_t family_;
  bool is_datagram_;
  // -1 once listening.
  int epoll_fd_ = -1;
  int conn_timeout_ms_ = 5000;

 private:
  // A stream receive that filled its buffer, or a poll that saw data, most
  // likely leaves more bytes queued (a frame's body behind its header): the
  // next RecvT then reads them straight away and waits only when none are
  // there, which spares a wait call per frame. A send clears it, as the
  // answer to what was sent is not there yet. Touched by the one thread
  // that uses the socket.
  bool recv_ready_hint_ = false;

  void InitEpoll(bool close_fd_on_failure);
  // epoll_wait for one event of the socket's set, at most `timeout_ms` in
  // all (< 0: no limit): a signal resumes the wait for the time that is
  // left, so that signals that keep coming cannot hold it for ever.
  int EpollWait(epoll_event* event, int timeout_ms);
  void SetIntOption(int level, int option, int value, const char* error_prefix);
  // The whole seconds of SO_RCVTIMEO, for error texts.
  long RecvTimeoutSeconds() const;
};
