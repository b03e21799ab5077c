// RDMASocket: the RDMA branch of the pooled sockets, with the device queries
// of NIC discovery; RDMASocketImpl: the Socket of one RDMA connection. It
// wraps one engine socket (IbvSocket.h) and maps every Socket operation onto
// it, turning the engine's result codes into the socket exceptions.
//
// Ownership: the socket owns its engine socket and destroys it with itself.
//
// Threading: one thread at a time (Socket); CheckConnection may run on
// another thread while the owner uses the socket. Configuration values are
// read from the socket's settings at each call.
#pragma once

#include <netinet/in.h>

#include <memory>
#include <string>

#include "net/rdma/IbvSocket.h"
#include "net/rdma/RdmaSettings.h"
#include "net/sock/Socket.h"

class RDMASocket : public PooledSocket {
 public:
  using PooledSocket::PooledSocket;

  // Buffer geometry and type of service of the next connect.
  virtual void SetBuffers(uint32_t buf_num, uint32_t buf_size) = 0;
  virtual void SetTypeOfService(uint8_t tos) = 0;

  static bool RDMADevicesExist();
  static void RDMAForkInitOnce();
  // 0 up, 1 down (also for a null device).
  static uint32_t QueryHcaState(ibv_context* device);
  // 0 for a null device, 1 InfiniBand, 2 Ethernet.
  static uint32_t QueryHcaLinkLayer(ibv_context* device);
};

class RDMASocketImpl : public RDMASocket {
 public:
  // An outgoing connection: 128 buffers of 4096 bytes until SetBuffers.
  // Throws SocketException "ibvsock_construct err=<errno>" or
  // "ibvsock_get_sock_valid err=<errno>".
  // `settings` outlive the socket.
  RDMASocketImpl(const RdmaSettings& settings, const NicAddressList& local_nics);
  // An accepted connection around `sock`, which it takes over.
  RDMASocketImpl(const RdmaSettings& settings, IBVSocket* sock, in_addr peer, std::string peer_name,
                 const NicAddressList& local_nics);
  ~RDMASocketImpl() override;

  using Socket::Connect;

  int GetFD() const override { return poll_fd_; }
  void Connect(const char* host, uint16_t port) override;
  // Throws SocketConnectRejectException "<peer> rejected connection" or
  // SocketConnectException "RDMASocket unable to connect to: <peer>".
  void Connect(const sockaddr* addr, socklen_t addr_len) override;
  void BindToAddr(uint16_t port) override;
  void Listen() override;
  // Null while no connection is established yet.
  std::unique_ptr<Socket> Accept(sockaddr* addr, socklen_t* addr_len) override;
  // Never throws; a failure is logged.
  void Shutdown() override;
  // As Shutdown: nothing is received and the time-out is not used.
  void ShutdownAndRecvDisconnect(int timeout_ms) override;
  bool first_used() override { return PooledSocket::first_used(); }
  void SetSendNotifyMode(bool notify) override;
  void SetTimeOutLog(bool log) override;
  int64_t read(void* local_base, uint64_t local_addr, uint64_t len, uint32_t lkey, uint64_t remote_addr,
               uint32_t rkey) override;
  int64_t write(void* local_base, uint64_t local_addr, uint64_t len, uint32_t lkey, uint64_t remote_addr,
                uint32_t rkey) override;
  int readv(void* local_base, int count, const uint64_t* local_addrs, const uint32_t* lengths, uint32_t lkey,
            const uint64_t* remote_addrs, uint32_t rkey) override;
  int writev(void* local_base, int count, const uint64_t* local_addrs, const uint32_t* lengths, uint32_t lkey,
             const uint64_t* remote_addrs, uint32_t rkey) override;
  int64_t Send(const void* buf, uint64_t len, int flags) override;
  // Exactly Send: the address is ignored.
  int64_t Sendto(const void* buf, uint64_t len, int flags, const sockaddr* to, socklen_t to_len) override;
  int64_t Recv(void* buf, uint64_t len, int flags) override;
  int64_t RecvT(void* buf, uint64_t len, int flags, int timeout_ms) override;
  int64_t ZcopyRecvT(std::vector<iovec>& iov_out, uint64_t len, int flags, int timeout_ms) override;
  int64_t ZcopySend(const void* buf, uint64_t len, int flags, void* mem_ctx) override;
  void ZcopyBufferInfo(uint32_t* count, uint32_t* size) override;
  int PostRecvs() override;
  void* GetMemCtx() override;
  void GetParityBufferInfo(char** area, uint32_t* size) override;

  // Binds to one IPv4 address (network order). Throws SocketException
  // "RDMASocket unable to bind to port: <port>".
  void BindToAddr(in_addr_t ipv4, uint16_t port);
  // Throws SocketDisconnectException "Disconnect from: <peer>".
  void CheckConnection();
  // 1 data ready, 0 nothing; throws SocketDisconnectException "Disconnect
  // from <peer>" when the connection is broken.
  int NonblockingRecvCheck();
  bool CheckDelayedEvents();
  // Takes effect at the next connect.
  void SetBuffers(uint32_t buf_num, uint32_t buf_size) override;
  void SetTypeOfService(uint8_t tos) override;
  // The device of the bound or connected identifier, or null.
  ibv_context* GetIbvDevice();
  const sockaddr* GetLocalAddr();

  const IBVCommConfig& comm_cfg() const { return comm_cfg_; }
  IBVSocket* ibv_sock() { return ibv_sock_; }
  const RdmaSettings& settings() const { return settings_; }

 private:
  const RdmaSettings& settings_;
  IBVSocket* ibv_sock_ = nullptr;
  int poll_fd_ = -1;
  IBVCommConfig comm_cfg_;
};
