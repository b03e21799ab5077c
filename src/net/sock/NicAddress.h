// NicAddress: one network address of a node through which connections are
// made -- address, interface, transport, up/down state, RDMA link layer and
// the peers that proved unreachable from it -- and NicAddressFormat, the bits
// that choose its wire layout (net/sock/NicAddressWire.h).
//
// Threading: many threads read a NIC list at once. `state` and `protocol`
// are atomics read without a lock; `unreachable` is read and changed only
// under the record's own `mutex` (IsUnreachable, AddUnreachable). The other
// fields are set when the record is built and then only read. A copy gets
// its own empty map and mutex, so a copied list needs no lock of the original.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "common/threading/Mutex.h"
#include "net/sock/IpAddr.h"

class Encoder;
class Decoder;

enum NicAddrType : int32_t {
  NICADDRTYPE_STANDARD = 0,  // "tcp"
  NICADDRTYPE_RDMA = 1,      // "rdma"
  NICADDRTYPE_NAMED = 2,     // "named"
};

enum NicState : uint32_t {
  NICSTATE_UP = 0,
  NICSTATE_DOWN = 1,
};

// Which wire layout the records of a NIC list use; see NicAddressWire.h.
struct NicAddressFormat {
  // The record starts with `mark` and carries a family and a 16-byte address.
  static constexpr uint32_t kMark = 1;
  // A `state` word follows the record.
  static constexpr uint32_t kState = 2;
  // The record starts with 0xFFFFFFFF and carries a family and a 16-byte
  // address; a reader with this bit also accepts legacy records.
  static constexpr uint32_t kMarked = 4;
  // A `protocol` word follows the record (after `state`).
  static constexpr uint32_t kProtocol = 8;

  uint32_t bits = 0;

  constexpr bool Has(uint32_t bit) const { return (bits & bit) != 0; }
  // Neither kMarked nor kMark: IPv4 records only.
  constexpr bool IsLegacy() const { return !Has(kMarked) && !Has(kMark); }
};

// What a whole NIC list offers.
struct NicListCapabilities {
  bool rdma = false;  // some NIC of the list has type rdma
};

struct NicAddress {
  uint32_t mark = 0;
  IpAddr ip;
  // Rank among the local NICs, smaller first.
  int32_t metric = 0;
  // Index of the interface that carries the address; 0xFFFFFFFF when unset.
  uint32_t scope = 0xFFFFFFFF;
  NicAddrType type = NICADDRTYPE_STANDARD;
  std::atomic<uint32_t> state{0};     // 0 up, 1 down
  std::atomic<uint32_t> protocol{0};  // RDMA link layer: 0 none, 1 InfiniBand, 2 Ethernet
  // Peer or local NICs of pairs that failed, each with the wall-clock time it
  // was first recorded.
  std::map<const NicAddress*, timespec> unreachable GUARDED_BY(mutex);
  // Interface name, NUL-terminated, at most 15 characters.
  char name[16] = {};
  mutable Mutex mutex;
  // Wall-clock time the record was made or its state last changed.
  timespec state_time;
  // Set bits of the interface's netmask; 0 when not built from an interface.
  uint8_t prefix_len = 0;

  NicAddress();
  // Copies every field but `unreachable` and `mutex`: the copy starts with
  // an empty map and a mutex of its own.
  NicAddress(const NicAddress& other);
  // Takes every field but `unreachable` and `mutex`; the target's map is
  // emptied, as a fresh copy's would be.
  NicAddress& operator=(const NicAddress& other);
  ~NicAddress() = default;

  // Sets `name` from text, cut to 15 characters.
  void SetName(const std::string& text);

  // "tcp", "rdma", "named" or "unknown".
  std::string TypeToStr() const;
  // "(ip=... type=... state=up|down scope=... mark=... metric=...)".
  std::string ToStr() const;

  // Whether `nic` is recorded, however long ago.
  bool IsUnreachable(const NicAddress* nic) const;
  // Records `nic` with the current wall-clock time; a NIC already recorded
  // keeps its first time.
  void AddUnreachable(const NicAddress* nic);
  // The same with the time given by the caller's clock.
  void AddUnreachable(const NicAddress* nic, const timespec& at);

  // Appends (Encoder) or reads (Decoder) one record in the layout `format`
  // selects. Defined in NicAddressWire.cc; lists use NicListAs of
  // net/sock/NicAddressWire.h, which also counts the records really written.
  // Returns whether the encoder wrote a record (the legacy layout writes
  // nothing for an IPv6 address).
  static bool EncodeFmt(NicAddressFormat format, const NicAddress* nic, Encoder& enc);
  static void EncodeFmt(NicAddressFormat format, NicAddress* nic, Decoder& dec);
};

// A node's NIC list. A list keeps its records at fixed addresses, which the
// unreachable maps and the sockets' local NIC pointers rely on.
using NicAddressList = std::list<NicAddress>;
using NicAddressListPtr = std::shared_ptr<NicAddressList>;
