// ClientAccessMapper: the syntax of client-access rules and the store of
// rules per directory path.
//
// The syntax turns a rule text (an IPv4 address, wildcard or last-octet list,
// an IPv4 or IPv6 CIDR block, an IPv6 address) into ClientAccess rules and
// checks client ids. The store maps a path, kept exactly as given, to its
// rules by rule type; it adds and deletes rules, answers the access a client
// address or client id has on a path, and saves and loads itself as one etcd
// value through the mapper's etcd handle. Every successful change is saved
// while the change still holds the write lock; a failing save keeps the
// change in memory, so store and etcd differ until the next good save.
//
// Rule fields in ClientAccess::words: [0] the IPv4 address (first octet most
// significant), [1] and [2] the first and last octet of a range, [3] the
// prefix length, [4] the access mode. IPv6 addresses sit in ipv6_words in
// network byte order (the 16 bytes copied as they are).
//
// Threading: the static functions keep no state and use only the caller's
// map; any number of threads may call them at once. The store is guarded by
// lock_: lookups take it shared, changes and LoadFromETCD exclusively. The
// functions documented as taking no lock expect their caller to hold it.
// Taking the lock again on a thread that holds it exclusively throws
// std::system_error (EDEADLK).
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "clustermap/EtcdHandle.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/LormErr.h"
#include "net/messages/access/ClientAccess.h"

// The rule types and access modes of ClientAccess.
enum ClientAccessType : int32_t {
  IPSingle = 0,
  IPRange = 1,
  IPCIDR = 2,
  IDClient = 3,
  IPV6Single = 4,
  IPV6CIDR = 5,
};

enum ClientAccessMode : int32_t {
  ClientAccessMode_Denied = 0,
  ClientAccessMode_ReadOnly = 1,
  ClientAccessMode_ReadWrite = 2,
};

// The rules of one path, by rule type.
using ClientAccessTypeMap = std::map<int32_t, ClientAccessRules>;

class ClientAccessMapper {
 public:
  // The path prefixes of a lookup end before this length: a prefix this long
  // or longer ends the walk with Denied.
  static constexpr size_t kMaxLookupPathBytes = 512;
  // The first encoding buffer of a save; a larger store is encoded again
  // into a buffer of the size the first pass counted.
  static constexpr uint32_t kSaveBufferBytes = 2048;

  // An empty store; without a handle it can neither save nor load (both
  // answer InternalError and change nothing).
  explicit ClientAccessMapper(EtcdHandle etcd = nullptr) : etcd_(std::move(etcd)) {}
  virtual ~ClientAccessMapper() = default;
  ClientAccessMapper(const ClientAccessMapper&) = delete;
  ClientAccessMapper& operator=(const ClientAccessMapper&) = delete;

  // Adds the rules of `ip` (a rule text) with the mode of `mode` ("rw", "ro",
  // anything else denied) to `path`: InternalError for no rule text,
  // AlreadyExist when the path holds one of its rules already (whatever its
  // mode), else the result of the save.
  LormErr AddRecord(std::string path, std::string ip, std::string mode);
  // Adds one rule: AlreadyExist when an equal rule is there, else the save's
  // result.
  LormErr AddRecord(std::string path, const ClientAccess& rule);
  // Removes the path with all its rules: NoDataAvailable when it has none.
  LormErr DelRecord(std::string path);
  // Removes the rule equal to `rule`: NoDataAvailable when there is none.
  LormErr DelRecord(std::string path, const ClientAccess& rule);
  // Removes the rules `ip` names: InternalError for no rule text,
  // NoDataAvailable when nothing was removed.
  LormErr DelRecord(std::string path, std::string ip);

  // The access (a ClientAccessMode) of the client at address `ip` (one IPv4
  // or IPv6 address) or with client id `id` on `path`. The prefixes of the
  // path are tried from "/" down; the first that holds a rule covering the
  // client decides, so a shallower path wins over a deeper one. Denied when
  // no rule covers the client or `ip` is not one address.
  int32_t GetAccessMode(std::string path, std::string ip) const;
  int32_t GetAccessModeByID(std::string path, std::string id) const;

  // Take no lock (the caller holds it). True when the store holds none of
  // the rules of `rules` for `path`.
  bool CheckAcceptable(const std::string& path, const ClientAccessTypeMap& rules) const REQUIRES_SHARED(lock_);
  // Merges `rules` into the path's rules; an equal rule already there stays.
  void AddRecordToMap(const std::string& path, const ClientAccessTypeMap& rules) REQUIRES(lock_);
  // Removes from the path every rule equal to one of `rules`, then emptied
  // types and an emptied path; true when at least one rule went.
  bool DelRecordToMap(const std::string& path, const ClientAccessTypeMap& rules) REQUIRES(lock_);

  // Take no lock and expect `path` to have an entry. Each answers whether a
  // rule of its type covers the client of `probe` and sets `mode` to that
  // rule's mode. A single address or client id is covered by its equal
  // rule; an IPv4 address by the ranges of its /24 network (the last in rule
  // order that covers its last octet wins); an address by the blocks that
  // contain it (the shortest prefix wins).
  bool FindInIPSingle(const std::string& path, ClientAccess probe, int32_t& mode) const REQUIRES_SHARED(lock_);
  bool FindInIPRange(const std::string& path, ClientAccess probe, int32_t& mode) const REQUIRES_SHARED(lock_);
  bool FindInIPCIDR(const std::string& path, ClientAccess probe, int32_t& mode) const REQUIRES_SHARED(lock_);
  bool FindInIPV6Single(const std::string& path, ClientAccess probe, int32_t& mode) const REQUIRES_SHARED(lock_);
  bool FindInIPV6CIDR(const std::string& path, ClientAccess probe, int32_t& mode) const REQUIRES_SHARED(lock_);
  bool FindInIDClient(const std::string& path, ClientAccess probe, int32_t& mode) const REQUIRES_SHARED(lock_);

  // Clears the bits of `address` after its first `prefix` (0 to 128) bits.
  static void MaskIPV6(in6_addr& address, int prefix);

  // Writes the whole store as one value under the handle's client-access
  // key. Takes no lock: the changes call it with the write lock held.
  // The status maps to a LormErr: -3 MgrNotMaster, 100 DontExist, -99
  // FatalError, any other InternalError.
  virtual LormErr SaveToETCD() REQUIRES_SHARED(lock_);
  // Replaces the store with the stored value (an empty value is an empty
  // store). A value that does not decode answers InternalError and leaves
  // what decoded before the fault.
  virtual LormErr LoadFromETCD();

  // A copy of the store, taken under the read lock.
  ClientAccessMap Snapshot() const;

  static constexpr size_t kWordIpv4 = 0;
  static constexpr size_t kWordRangeStart = 1;
  static constexpr size_t kWordRangeEnd = 2;
  static constexpr size_t kWordPrefixLen = 3;
  static constexpr size_t kWordMode = 4;

  // True when `text` is not an octet: empty, longer than 3 characters, not
  // all digits, or above 255. Leading zeros are allowed.
  static bool IsInvalidIPPart(const std::string& text);
  // 1 to 128 bytes of ASCII letters, digits and '-'.
  static bool IsValidID(const std::string& text);

  // Each form adds the rules its text describes (with `mode`) to `rules` and
  // answers true, or answers false. The range form may leave rules of earlier
  // list items behind when a later item fails.
  static bool IsValidIPSingle(const std::string& text, int32_t mode, ClientAccessTypeMap& rules);
  static bool IsValidIPRange(const std::string& text, int32_t mode, ClientAccessTypeMap& rules);
  static bool IsValidIPCIDR(const std::string& text, int32_t mode, ClientAccessTypeMap& rules);
  // Tries the single, the range and the block form in this order. When none
  // accepts the text, `rules` is emptied and the answer is false.
  static bool IsValidIP(const std::string& text, int32_t mode, ClientAccessTypeMap& rules);

  // A rule from its parts (unused parts zero).
  static ClientAccess MakeRule(int32_t type, uint32_t ipv4, uint32_t range_start, uint32_t range_end,
                               int32_t prefix_len, int32_t mode);
  static ClientAccess MakeIpv6Rule(int32_t type, const std::array<uint8_t, 16>& address, int32_t prefix_len,
                                   int32_t mode);
  static std::array<uint8_t, 16> Ipv6Bytes(const ClientAccess& rule);

 private:
  // Looks the probe up, as a rule of `type`, in the path's set of that type.
  bool FindEqual(const std::string& path, int32_t type, ClientAccess probe, int32_t& mode) const REQUIRES_SHARED(lock_);
  // The walk of GetAccessMode and GetAccessModeByID over the path's
  // prefixes; `find` answers for one prefix that has an entry.
  template <typename Find>
  int32_t WalkPrefixes(const std::string& path, Find find) const REQUIRES_SHARED(lock_);

  mutable SharedMutex lock_;
  const EtcdHandle etcd_;
  ClientAccessMap store_ GUARDED_BY(lock_);
};
