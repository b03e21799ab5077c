// NodeConnPool: the agent's connections to one node. Every request to the
// node takes a connection from here for one exchange and gives it back
// (ReleaseSocket) or discards it (InvalidateSock). The pool holds at most
// nr_conn_socks_pernode connections, hands out the oldest idle one first,
// and opens a new one by trying the node's NICs in list order, each from the
// agent's local NICs that can reach it. A new connection gets its channel
// set-up frames (authentication, indirect channel, peer information) before
// it is handed out. A connection older than conn_fallback_secs is closed when
// given back, so that the next acquire connects over the best route then.
//
// NodeConnPoolErrorState keeps the log quiet: a connect is logged only when
// its route differs from the last good one or after a total failure.
//
// Ownership: the owner Node owns the pool; the pool owns every socket of its
// stream list, including those lent out. A lent socket is the caller's until
// it hands it back, exactly once.
//
// Threading: any thread. mutex_ guards the stream list, the special-stream
// map, the counters, the idle marks and the peer NIC list pointer; it is never held while a
// connection is made, set up or shut down. Lock order: the owner node's
// mutex, then mutex_, then a NIC's own mutex or the error state's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/threading/Mutex.h"
#include "net/sock/NicAddress.h"
#include "net/sock/Socket.h"
#include "nodes/NodeEnv.h"

class Node;
class RDMASocket;
class StandardSocket;

class NodeConnPoolErrorState {
 public:
  // True unless the same route (address text and stream type) succeeded last
  // and nothing failed totally since.
  bool ShouldPrintConnectedLogMsg(const std::string& address, NicAddrType type) const;
  // Whether a failed connect over this route is worth a line: no total
  // failure streak, and no other route known to work.
  bool ShouldPrintConnectFailedLogMsg(const std::string& address, NicAddrType type) const;
  bool failed() const;
  void RecordSuccess(const std::string& address, NicAddrType type);
  void RecordTotalFailure();

 private:
  mutable SharedMutex lock_;
  std::string last_address_ GUARDED_BY(lock_);
  NicAddrType last_type_ GUARDED_BY(lock_) = NICADDRTYPE_STANDARD;
  bool failed_ GUARDED_BY(lock_) = false;
};

class NodeConnPool {
 public:
  // An ordinary pool over a copy of `peer_nics`, connecting to `port`. The
  // pool keeps `env`, which outlives it.
  NodeConnPool(Node& owner, NodeEnv& env, uint16_t port, const NicAddressList& peer_nics, NicAddressListPtr local_nics);
  // A named pool: no peer or local NICs, port 0; every connection is a
  // unix-domain stream to the path `name`.
  NodeConnPool(Node& owner, NodeEnv& env, const std::string& name);
  virtual ~NodeConnPool();
  NodeConnPool(const NodeConnPool&) = delete;
  NodeConnPool& operator=(const NodeConnPool&) = delete;

  // An idle or new connection to the node. `announce`, when given, is the node
  // whose type and id a new connection announces. With `wait` false, null
  // when the pool is at its limit with nothing idle. Throws
  // SocketConnectException "Connect failed on all available routes" when no
  // route connects.
  virtual Socket* AcquireSocket(const Node* announce, const NicAddressList& local_nics, bool wait);
  // Gives back a connection after a clean exchange; closes it instead when it
  // is marked expired or older than conn_fallback_secs.
  virtual void ReleaseSocket(Socket* s);
  // Discards a failed connection and, with it, every idle one of the pool.
  virtual void InvalidateSock(Socket* s);
  // Closes one connection that is not idle; ERR and no change for a socket
  // that is not in the pool.
  virtual void InvalidateThisSock(Socket* s);

  // Special streams: streams bound to one network plane, kept apart from the
  // ordinary ones under the plane's CIDR name, so that a sender can reach
  // the node over each plane separately. They count in no limit and no
  // wait applies to them; the pool owns them, lent or idle.
  //
  // An idle stream of `key`, whatever its age, or a new one over the first
  // peer NIC of that CIDR that connects; null when none could be had (the
  // key is then not created).
  virtual Socket* AcquireSpecialSocket(std::string key);
  // Gives back a special stream after a clean exchange: it turns idle, or is
  // closed when expired or older than conn_fallback_secs.
  void ReleaseSpecialStreamSocket(const std::string& key, Socket* s);
  // Closes one special stream of `key`; ERR and no change when the key or
  // the stream is not in the map. The key stays, even with no stream left.
  void InvalidateSpecificSpecialStreamSocket(const std::string& key, Socket* s);
  // After a failed exchange: closes every idle special stream of every key,
  // then `s`.
  void InvalidateSpecialStreamSocket(const std::string& key, Socket* s);
  // Closes every idle special stream -- with `only_inactive`, only those not
  // handed out since the last idle sweep; returns how many.
  unsigned InvalidateAllAvailableSpecialStreams(bool only_inactive);
  // Each key of the special-stream map with its number of streams.
  std::map<std::string, size_t> SpecialStreamCounts();

  virtual NicAddressListPtr nic_list_ptr();
  virtual NicAddressList nic_list();

  // Takes a newer description of the node's NICs: the peer NIC list becomes
  // a copy of `nics` (states included; an address of an unknown family
  // becomes IPv4 0) and the port `port`, unless 0. For a metadata, storage
  // or management owner, a NIC that is up in the new list takes over the
  // unreachable marks of the same NIC of the old list, a NIC that went from
  // up to down is added to `went_down` (entries of the new list, valid while
  // the caller holds the owner node's lock), and every state change is
  // logged; other owners only take the list. Carried marks register the
  // pool with the NIC detector. A changed port closes every idle ordinary
  // and special stream, outside the lock.
  void UpdateNics(uint16_t port, const NicAddressList& nics, std::set<const NicAddress*>& went_down);

  // Sweeps. Each selects streams under mutex_, takes them out of the idle
  // count there, so no acquire and no other sweep can pick them, and closes
  // them after releasing it.
  //
  // Closes every idle connection -- with `only_inactive`, only those not
  // handed out since the last idle sweep; returns how many.
  unsigned InvalidateAllAvailSocks(bool only_inactive = false);
  // Clears the activity mark of every idle connection.
  void ResetStreamsIdleFlag();
  // The idle sweep: closes the idle connections and idle special streams
  // not handed out since the previous sweep, then clears the activity marks
  // of the ordinary connections left idle, so a connection unused for two
  // sweeps in a row is closed. Returns how many were closed.
  unsigned DisconnAndResetIdleStreams();
  // Closes the idle connections handed out since the last idle sweep whose
  // local address and type match a NIC of `failed_local`, or whose peer
  // address and type match a NIC of `failed_peer`; returns how many.
  // Connections in use stay open.
  unsigned InvalidateAllNicsErrStreams(const SimpleNicAddressSet& failed_local,
                                       const SimpleNicAddressSet& failed_peer);
  unsigned DisconnAndResetNicsErrStreams(const SimpleNicAddressSet& failed_local,
                                         const SimpleNicAddressSet& failed_peer);
  // Closes the idle connections, handed out since the last idle sweep, over
  // the same route (both addresses and the type) as a failed one. Answers 0
  // whatever it closed.
  unsigned InvalidateSameAddrSocketStreams(IpAddr local, IpAddr peer, NicAddrType type);
  // A failed connection: the same-route sweep, then `s` itself.
  void InvalidateConnStreamSocket(Socket* s);

  // The NIC pairs new connections should use, in order of preference: a
  // peer NIC (an entry of the list the pairs were built from) and the local
  // NICs that may serve it.
  using PreferredPairs = std::vector<std::pair<const NicAddress*, std::unordered_set<const NicAddress*>>>;
  // Works out the preferred pairs -- for each usable peer NIC in list order
  // its usable local NICs, up to the first local NIC whose state has held
  // for more than kStableNicMs -- and marks the connections on other pairs
  // expired. Returns how many were marked.
  unsigned ExpireLowPriorityStreams();
  // Marks expired every connection with a channel pair (idle or in use) not
  // among `preferred`, and clears the mark of those that are; closes none
  // (an expired connection is closed when it is given back). Returns how
  // many were marked.
  unsigned ExpireLowPriorityStreams(const PreferredPairs& preferred);
  // How long a local NIC's state must have held before its pair ends the
  // search for preferred pairs.
  static constexpr long kStableNicMs = 5000;

  // "max_conn= estab_conns= avail_conns=" and, with `per_route`, one line per
  // "<local address> to <peer>" with the count, the idle count and, with
  // `with_ages`, each connection's age in seconds.
  std::string SocketConn(bool per_route, bool with_ages);

  // The environment the pool was built with; the request exchange takes its
  // factory, local node, NIC lists and exchange registry from here.
  NodeEnv& env() const { return env_; }
  std::string OwnerNodeToStr() const;
  bool IsSyncPool() const;
  // Whether the owner is a server (metadata, storage or management node),
  // the kinds that connect over several channels.
  bool IsEnableMultiChannelNode() const;

  uint16_t port();
  void set_rdma_allowed(bool allowed) { rdma_allowed_.store(allowed); }
  bool rdma_allowed() const { return rdma_allowed_.load(); }
  void set_direct_channel(bool direct) { direct_channel_.store(direct); }
  bool direct_channel() const { return direct_channel_.load(); }
  uint32_t estab_conns();
  uint32_t avail_conns();

  // Channel set-up steps of a new connection.
  // Buffers, then type of service, through the socket's interface.
  void ApplySocketOptionsPreConnect(RDMASocket* s);
  // The receive buffer; a NamedSocket takes the same path.
  void ApplySocketOptionsPreConnect(StandardSocket* s);
  void ApplySocketOptionsConnected(StandardSocket* s);
  static void BindToLocalNic(Socket* s, NicAddress* local);
  void AuthChannel(Socket* s);
  void MakeChannelIndirect(Socket* s);
  static void SetPeerInfo(Socket* s, const Node* node);

  // Unreachable NIC pairs. A mark lives on one entry object of one peer NIC
  // list; a stream keeps the list it connected with, so the same peer NIC may
  // exist in an old snapshot and in the current list, and marking and
  // clearing act on both. The NIC detector probes marked pairs (CheckPair).
  //
  // Marks `peer` (an entry of `nics`, or with `look_up` the first entry of
  // `nics` that is the same NIC) as unreachable from `local` (null: no bound
  // local NIC), keeping the first time of a pair marked before. With
  // `mark_twins` an RDMA peer's TCP entry of the same address is marked too,
  // keyed by the local NIC's own TCP entry. When `nics` is not the newest
  // list the same NIC of the current list is marked as well. Registers the
  // pool with the NIC detector unless the peer is not in the current list.
  // Nothing at all without a NIC detector.
  void AddUnreachable(const NicAddressListPtr& nics, NicAddress& peer, NicAddress* local, bool mark_twins,
                      bool look_up);
  // Marks the pair a failed stream was connected over, at most once per
  // stream: the stream's probe record is cleared. Null `s` or a stream that
  // marked already: nothing.
  void AddUnreachable(Socket* s);
  // Forgets the pair on `peer` and on the same NIC of the current list.
  void DeleteUnreachable(const NicAddressListPtr& nics, NicAddress& peer, NicAddress* local);
  // Probes one pair: connects from `local` (null: unbound, from a local NIC
  // of the peer's CIDR) to `peer` and exchanges one mirror ping within the
  // probe time-out. True when the mark is resolved (the pair answered, or the
  // local NIC is down and the pair needs no probing); false otherwise, the
  // mark then stays. Buffers: scratch space for the ping (null: allocated).
  // Runs on the caller's thread with no pool lock held while connecting.
  bool CheckPair(const NicAddressListPtr& nics, NicAddress& peer, NicAddress* local, char* send_buf,
                 uint32_t send_len, char* recv_buf, uint32_t recv_len);
  // Up when an RDMA connect from any local RDMA NIC that is up reaches
  // `peer`; down otherwise.
  NicState DetectPeerNicStatus(const NicAddress& peer);
  // The CIDR names of the current list's RDMA NICs that are up.
  std::set<std::string> GetUpRdmaCidr();
  // Stores `state` on the same NIC of the current list; nothing when absent.
  void UpdateNicsStatus(const NicAddress& nic, NicState state);
  // The peer text of the first idle stream of `type`, and whether it has a
  // connect time. None: "busy", false, and the result false.
  bool GetFirstPeerName(NicAddrType type, std::string& name, bool& has_connect_time);

 protected:
  // A pool without peer NICs and without streams of the base's own, for the
  // in-process pool.
  NodeConnPool(Node& owner, NodeEnv& env, const NicAddressList& peer_nics);

  // The local NICs to try towards `peer`; an entry of null means: connect
  // without binding.
  std::list<NicAddress*> FindGoodLocalNics(NicAddress& peer, bool multi_channel);
  // One connect over one NIC pair; null on failure.
  Socket* DoConnect(NicAddress& peer, NicAddress* local, uint16_t port, bool first_route, const Node* announce,
                    const NicAddressList& local_nics, const NicAddressListPtr& peer_nics);
  // Records the failed pair for the NIC detector -- a client records the
  // peer NIC alone; a server first asks whether its local NIC is at fault
  // (multi-channel only) and then marks that NIC down instead -- and logs
  // the failure when the error state allows.
  void HandleConnException(NicAddress& peer, NicAddress* local, uint16_t port, const NicAddressList& local_nics,
                           const NicAddressListPtr& peer_nics, Socket* s, const SocketException& err,
                           bool not_rejected);

  // Constant after construction.
  Node& owner_;
  NodeEnv& env_;
  const NicAddressListPtr local_nics_;
  // Empty for an ordinary pool.
  const std::string name_;

  Mutex mutex_;
  std::condition_variable cond_;
  NicAddressListPtr peer_nics_ GUARDED_BY(mutex_);
  uint16_t port_ GUARDED_BY(mutex_) = 0;
  std::list<std::unique_ptr<PooledSocket>> streams_ GUARDED_BY(mutex_);
  uint32_t avail_conns_ GUARDED_BY(mutex_) = 0;
  uint32_t estab_conns_ GUARDED_BY(mutex_) = 0;
  uint32_t max_conn_ GUARDED_BY(mutex_) = 0;
  // CIDR name -> its special streams; a key is never removed.
  std::map<std::string, std::list<std::unique_ptr<PooledSocket>>> special_streams_ GUARDED_BY(mutex_);

  // Thread-safe by themselves.
  std::atomic<NicAddressList*> latest_peer_nics_{nullptr};
  std::atomic<bool> rdma_allowed_{false};
  std::atomic<bool> direct_channel_{true};
  NodeConnPoolErrorState err_state_;

 private:
  // Shuts down, logs and destroys a special stream already taken out of the
  // map; no lock held.
  void CloseSpecialStream(std::unique_ptr<PooledSocket> s);
  // Connects a named pool's unix-domain stream outside mutex_ after a slot
  // was reserved.
  Socket* ConnectNamed();
  // Connects outside mutex_ after a slot was reserved.
  Socket* ConnectNew(const Node* announce, const NicAddressList& local_nics, bool multi_channel);
  // The idle socket handed out, or null.
  Socket* TakeIdle() REQUIRES(mutex_);
  std::string ConnText(const NicAddress& peer, uint16_t port) const;
  // The socket for the peer NIC's type, or null (logged) when it has none or
  // none can be made.
  std::unique_ptr<PooledSocket> NewRouteSocket(const NicAddress& peer, const std::string& to,
                                               const NicAddressList& local_nics);
  // Fills the socket's local address and its "address:port" text.
  static void RecordLocalAddr(PooledSocket* s, const NicAddress* local);
  // The probe stream for `peer`'s type, configured and (with `local`) bound
  // and connected; null when it could not be made (logged).
  std::unique_ptr<Socket> ConnectProbe(NicAddress& peer, NicAddress* local, const std::string& peer_text,
                                       const std::string& local_text);
  // Marks `entry` and, for an RDMA peer with `mark_twins`, its TCP twin in
  // `list` keyed by `local_twin`.
  void MarkWithTwin(const NicAddressList& list, NicAddress& entry, NicAddress* local, const NicAddress* local_twin,
                    bool mark_twins);
};

// Whether two entries denote the same NIC: type, address family and address.
bool SameNic(const NicAddress& a, const NicAddress& b);
// The first TCP entry of `list` with `nic`'s address; null when none.
NicAddress* FindTcpTwin(const NicAddressList& list, const NicAddress& nic);

// Whether any NIC of the list has type rdma.
bool NicListSupportsRdma(const NicAddressList& nics);
