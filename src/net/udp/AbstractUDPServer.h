// AbstractUDPServer: the agent's datagram endpoint of the cluster protocol.
// Its thread waits on every socket with one epoll set, reads one datagram at
// a time, drops malformed datagrams and its own, decodes the rest through the
// message factory and hands each message to HandleRequest of the concrete
// server. The same object is the agent's UDP sender: messages leave from its
// sockets towards every allowed standard NIC of a peer.
//
// Two socket layouts: one IPv6 wildcard socket (the default; IPv4 peers
// arrive as IPv4-mapped addresses), or with multi-channel on one socket per
// local standard NIC, tagged with the CIDR that contains its address, so that
// a peer is reached from a socket of its own network plane.
//
// Threading: the server's thread runs the loop and every handler. Any thread
// may send. Lock order: send_mutex_ before idx_mutex_; never the reverse. A
// socket removed after a failed re-arm is removed under both, so a sender
// never holds a socket that is being closed. The acknowledgement counter is
// atomic.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/threading/Mutex.h"
#include "common/threading/Thread.h"
#include "common/toolkit/LogThrottle.h"
#include "common/toolkit/NodeType.h"
#include "common/toolkit/Required.h"
#include "net/msg/NetMessage.h"
#include "net/msg/NetMessageFactory.h"
#include "net/sock/IpAddr.h"
#include "net/sock/NetFilter.h"
#include "net/sock/NicAddress.h"
#include "net/sock/PollList.h"
#include "net/sock/SocketSettings.h"
#include "net/udp/AckCache.h"
#include "net/udp/UdpSocket.h"

// What the server takes from the application; the application fills it from
// its configuration, tests fill it directly. The settings and the network
// planes have no defaults: an environment without them does not compile.
struct UdpServerEnv {
  // Decodes datagrams; required for receiving (a server that only sends
  // leaves it null).
  const AbstractNetMessageFactory* factory = nullptr;
  bool enable_multi_channel = false;
  // Receive buffer size each socket is raised to (tcp_buf_size).
  Required<int> tcp_buf_size;
  // What the sockets read from the configuration when they are made (the
  // connect time-out among them) and the clock that times their sends. Not
  // owned; outlives the server.
  Required<std::reference_wrapper<const SocketSettings>> socket_settings;
  // The application's local NICs; multi-channel opens one socket per
  // standard NIC of this list.
  NicAddressList local_nic_list;
  // The configured CIDR that contains an address; "" when none.
  Required<std::function<std::string(const IpAddr&)>> query_cidr;
  // The CIDR id of a CIDR text; -1 for one that is not configured.
  Required<std::function<int(const std::string&)>> cidr_to_id;
};

// Who a datagram is for, in log lines.
struct UdpSendTarget {
  uint32_t num_id = 0;
  std::string name;
  NodeType type = NODETYPE_Invalid;
};

class AbstractUDPServer : public Thread {
 public:
  static constexpr int kRecvTimeoutMs = 4000;
  static constexpr int kSlowHandlerMs = 1000;

  // Opens the sockets and arms them; the thread does not run until Start.
  // Throws ModuleInitException "Failed to get scope id, local_ip=..." when a
  // local IP is given that no local NIC carries, and "Unable to initialize
  // the socket" when no socket could be opened.
  AbstractUDPServer(const std::string& thread_name, NetFilter* filter, const std::list<NicAddress>& nics,
                    AckCache* ack_cache, unsigned short port, bool use_port_shift, unsigned short port_shift,
                    std::string local_ip, UdpServerEnv env);
  ~AbstractUDPServer() override;

  // The socket to send from for a peer in `cidr`; null only when every
  // socket was closed. Call with send_mutex_ held.
  UdpSocket* GetUdpSock(const std::string& cidr);
  // Moves the rotation on after a failure or a pass; "" moves every rotation.
  void UdpSockIdxInc(const std::string& cidr);

  // Sends an encoded message to every standard NIC of `nics` that the filter
  // allows, at `port`. Socket failures are logged, not thrown; true when at
  // least one NIC took the datagram.
  bool SendBufToNics(const NicAddressList& nics, uint16_t port, const char* buf, size_t len,
                     const UdpSendTarget& target);
  // Sends `len` bytes to one address from the socket of its CIDR, moving the
  // rotation on when the send throws (the exception then passes on).
  void SendBufToAddr(const IpAddr& addr, uint16_t port, const char* buf, size_t len);

  // The previous value of the acknowledgement counter.
  uint32_t IncAckCounter() { return ack_counter_.fetch_add(1); }

  void SetMultiChannel(bool on);
  // Waits up to `ms` on the server thread's own wait point; true when the
  // server was told to stop (at once, or during the wait).
  bool WaitBetweenPasses(int ms) { return WaitForTerminate(std::chrono::milliseconds(ms)); }
  bool IsDGramFromSelf(const sockaddr* from) const;
  std::string CidrOf(const IpAddr& addr) const;

  uint16_t own_port() const { return ntohs(own_port_); }
  const IpAddr& own_addr() const { return own_addr_; }
  int local_scope_id() const { return local_scope_id_; }
  NetFilter* net_filter() const { return filter_; }
  AckCache* ack_cache() const { return ack_cache_; }
  // Number of open sockets.
  size_t SocketCount();
  // CIDR of each open socket, in order.
  std::vector<std::string> SocketCidrs();
  // (index, count) of a CIDR's rotation; (-1, 0) when unknown.
  std::pair<int, int> CidrRotation(const std::string& cidr);

  // Serialises socket choice and send; senders outside this class take it
  // around GetUdpSock and the send.
  Mutex send_mutex_;

 protected:
  void Run() override;
  // Handles one valid message; it stays owned by the server.
  virtual void HandleRequest(const sockaddr* from, NetMessage* msg, UdpSocket* sock) = 0;

  void ListenLoop();
  // op 1 arms (EPOLL_CTL_ADD), op 3 re-arms (EPOLL_CTL_MOD); other values do
  // nothing. A failure other than ENOENT closes and removes the socket.
  void HandleEpollEvents(UdpSocket* sock, int op);
  void HandleNewData(UdpSocket* sock);

  std::unique_ptr<UdpSocket> InitSock(unsigned short port, bool use_port_shift, unsigned short port_shift,
                                      const std::string& ip, IpAddrType type);
  IpAddr StrToIPAddr(const std::string& ip, IpAddrType type);
  int GetScopeIdByIP(const std::string& ip);

  // Refused datagrams are logged a few per second per reason: anyone who
  // reaches the port can send any number of them. Thread-safe by itself.
  LogThrottle refused_type_log_{"Received a msg of a type this server does not take"};

 private:
  void CloseSocket(UdpSocket* sock);

  // Constant after construction.
  NetFilter* filter_;
  AckCache* ack_cache_;
  const NicAddressList local_nics_;
  const UdpServerEnv env_;
  uint16_t own_port_ = 0;  // network byte order
  IpAddr own_addr_;
  std::string local_ip_;
  int local_scope_id_ = -1;
  int epoll_fd_ = -1;

  // Guarded by send_mutex_ and idx_mutex_ together for changes; either one
  // suffices for reading. The analysis knows no "either" and the member
  // stays unannotated.
  std::vector<std::unique_ptr<UdpSocket>> sockets_;

  Mutex idx_mutex_;
  uint32_t sock_idx_ GUARDED_BY(idx_mutex_) = 0;
  std::map<std::string, std::pair<int, int>> cidr_socks_ GUARDED_BY(idx_mutex_);
  bool multi_channel_ GUARDED_BY(idx_mutex_) = false;

  // Server thread only.
  PollList poll_list_;

  // Thread-safe by themselves.
  std::atomic<uint32_t> ack_counter_{0};
  LogThrottle invalid_msg_log_{"Received invalid msg"};
};
