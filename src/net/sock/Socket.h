// The connection interface of the transport: Pollable (a descriptor to poll),
// Channel (pool bookkeeping and the peer node), Socket (the abstract
// connection with its 28 operations), PooledSocket (the pool's members), and
// SocketStats, the process-wide traffic counters.
//
// Failures are exceptions of the SocketException family
// (net/sock/SocketExceptions.h); a socket that threw from a send or receive
// is discarded by its owner.
//
// Threading: a socket is used by one thread at a time (the pool hands it to
// one caller until it is released). All sockets count into the shared
// Socket::fake_stats_, whose counters are relaxed atomics.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/uio.h>

#include "common/toolkit/NodeType.h"
#include "common/toolkit/Time.h"
#include "net/sock/IpAddr.h"
#include "net/sock/NicAddress.h"
#include "net/sock/SocketExceptions.h"

// Traffic counters; only ever added to, never read for decisions.
struct SocketStats {
  std::atomic<uint64_t> bytes_sent{0};
  std::atomic<uint64_t> bytes_received{0};

  void AddSent(uint64_t n) { bytes_sent.fetch_add(n, std::memory_order_relaxed); }
  void AddReceived(uint64_t n) { bytes_received.fetch_add(n, std::memory_order_relaxed); }
};

class Pollable {
 public:
  virtual ~Pollable() = default;
  virtual int GetFD() const = 0;
};

class Channel : public Pollable {
 public:
  // Set when the pool hands the connection out, cleared by its idle check.
  bool recently_used_ = true;
  NodeType peer_node_type_ = NODETYPE_Invalid;
  uint32_t peer_node_id_ = 0;
};

class Socket : public Channel {
 public:
  explicit Socket(const NicAddressList& local_nics);
  ~Socket() override;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Resolves the host and connects.
  virtual void Connect(const char* host, uint16_t port) = 0;
  // Connects within the socket's connect time-out; sets peer_addr_ and, when
  // empty, peer_name_. Throws SocketConnectException.
  virtual void Connect(const sockaddr* addr, socklen_t addr_len) = 0;
  // Binds to the wildcard address at `port`.
  virtual void BindToAddr(uint16_t port) = 0;
  virtual void Listen() = 0;
  // One accepted connection as a new socket of the same class; null only
  // where a transport has no connection ready.
  virtual std::unique_ptr<Socket> Accept(sockaddr* addr, socklen_t* addr_len) = 0;
  // Ends the sending direction.
  virtual void Shutdown() = 0;
  // Shutdown, then discards input until the peer disconnects.
  virtual void ShutdownAndRecvDisconnect(int timeout_ms) = 0;
  virtual bool first_used() = 0;
  // The Socket body ignores it (transports whose connect wait is fixed).
  virtual void set_conn_timeout_ms(int timeout_ms);
  virtual void SetSendNotifyMode(bool notify) = 0;
  virtual void SetTimeOutLog(bool log) = 0;
  // One-sided RDMA transfers; other transports throw.
  virtual int64_t read(void* local_base, uint64_t local_addr, uint64_t len, uint32_t lkey, uint64_t remote_addr,
                       uint32_t rkey) = 0;
  virtual int64_t write(void* local_base, uint64_t local_addr, uint64_t len, uint32_t lkey, uint64_t remote_addr,
                        uint32_t rkey) = 0;
  virtual int readv(void* local_base, int count, const uint64_t* local_addrs, const uint32_t* lengths, uint32_t lkey,
                    const uint64_t* remote_addrs, uint32_t rkey) = 0;
  virtual int writev(void* local_base, int count, const uint64_t* local_addrs, const uint32_t* lengths, uint32_t lkey,
                     const uint64_t* remote_addrs, uint32_t rkey) = 0;
  // Sends the whole buffer or throws; returns `len`.
  virtual int64_t Send(const void* buf, uint64_t len, int flags) = 0;
  // Sends the whole buffer to `to` (null on a connected socket) or throws.
  virtual int64_t Sendto(const void* buf, uint64_t len, int flags, const sockaddr* to, socklen_t to_len) = 0;
  // One receive; > 0, or 0 for an empty datagram. Throws
  // SocketDisconnectException when the peer closed or the receive failed.
  virtual int64_t Recv(void* buf, uint64_t len, int flags) = 0;
  // Waits up to `timeout_ms` for data, then as Recv; throws
  // SocketTimeoutException when nothing arrived in time.
  virtual int64_t RecvT(void* buf, uint64_t len, int flags, int timeout_ms) = 0;
  // Zero-copy receive into registered buffers (RDMA only).
  virtual int64_t ZcopyRecvT(std::vector<iovec>& iov_out, uint64_t len, int flags, int timeout_ms) = 0;
  // Zero-copy send (RDMA); a plain Send elsewhere.
  virtual int64_t ZcopySend(const void* buf, uint64_t len, int flags, void* mem_ctx) = 0;
  virtual void ZcopyBufferInfo(uint32_t* count, uint32_t* size) = 0;
  virtual int PostRecvs() = 0;
  virtual void* GetMemCtx() = 0;
  virtual void GetParityBufferInfo(char** area, uint32_t* size) = 0;

  // Connects to `addr` and `port`. An IPv6 link-local peer gets the scope id
  // of the first IPv6 local NIC, or none when there is no such NIC.
  void Connect(const IpAddr& addr, uint16_t port);
  void Bind(uint16_t port) { BindToAddr(port); }
  // Resolves `host` (getaddrinfo with AI_CANONNAME, `family`, `type`), names
  // the peer "<canonical name or host>:<port>" and connects to the first
  // result. Throws SocketConnectException "Unable to resolve hostname: "...
  void Connect(const char* host, uint16_t port, int family, int type);
  // Receives exactly `len` bytes; each receive may wait the full time-out.
  // Exceptions of RecvT pass through. Returns `len`.
  int64_t RecvExactT(void* buf, uint64_t len, int flags, int timeout_ms);
  // The current time of `clock` (CLOCK_MONOTONIC or CLOCK_MONOTONIC_COARSE),
  // which times the socket's slow operations: the real clock unless the
  // transport takes its clock from its settings.
  virtual timespec Now(clockid_t clock) const;

  const std::string& peer_name() const { return peer_name_; }
  const IpAddr& peer_addr() const { return peer_addr_; }
  NicAddrType sock_type() const { return sock_type_; }

  // The record every socket counts into.
  static SocketStats fake_stats_;

  SocketStats* stats_ = &fake_stats_;
  NicAddrType sock_type_ = NICADDRTYPE_STANDARD;
  IpAddr peer_addr_;
  std::string peer_name_;
  NicAddressList local_nics_;
  // Set by the UDP message server.
  std::string cidr_;
  uint32_t cidr_id_ = 0;
  // Filled and read by the connection pool; the socket only carries them.
  IpAddr local_addr_;
  std::string local_conn_addr_;
  NicAddress channel_nic_;
  NicAddress* channel_local_nic_ = nullptr;
  NicAddressListPtr peer_nics_;
  NicAddress peer_nic_;
  NicAddress* local_nic_ = nullptr;
  bool pair_flag_ = false;

 protected:
  // peer_name_ still holds the "Listen..." name a bind gave it: a connect
  // that follows names the peer instead.
  bool peer_name_from_bind_ = false;
};

class PooledSocket : public Socket {
 public:
  using Socket::Socket;

  bool first_used() override { return first_used_; }

  bool available_ = false;
  // When the pool connected the socket; zero when unset.
  Time connect_time_{timespec{}};
  bool expired_ = false;
  bool first_used_ = true;
};
