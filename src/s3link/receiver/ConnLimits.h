// ConnLimits: how many connections the HTTP receiver keeps open at once, in
// all and from one peer address, and the count of those it keeps. Every
// connection costs the process a descriptor: without a bound below the
// process's open-files limit a flood of connections would leave the
// management API and the connections to the cluster without any, and one
// sender could take every connection the receiver keeps.
//
// ConnLimitsFor derives the bounds from the open-files limit: half of it
// for the receiver (never more than its slots), a quarter of that for one
// address.
//
// Threading: thread-safe. The receiver's loop admits connections; the
// loop or the worker that answered a request releases its connection.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "common/threading/Mutex.h"

struct ConnBounds {
  int total = 0;
  int per_peer = 0;
};

// The bounds for a process whose open-files soft limit is `open_files` (0:
// not known) and a receiver with `slots` connection slots.
ConnBounds ConnLimitsFor(uint64_t open_files, int slots);

class ConnLimits {
 public:
  // Bounds below 1 count as 1.
  explicit ConnLimits(ConnBounds bounds);

  // Counts a connection from `peer` and answers true, or answers false
  // (nothing counted) when it would pass either bound.
  [[nodiscard]] bool Admit(const in6_addr& peer);
  // Uncounts a connection Admit counted.
  void Release(const in6_addr& peer);

  const ConnBounds& Bounds() const { return bounds_; }
  int Total() const;
  int OfPeer(const in6_addr& peer) const;

 private:
  // The address's bytes: no allocation per connection.
  using Key = std::array<unsigned char, sizeof(in6_addr::s6_addr)>;
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  static Key KeyOf(const in6_addr& peer);

  const ConnBounds bounds_;
  mutable Mutex mutex_;
  int total_ = 0;
  // Only peers with open connections are listed.
  std::unordered_map<Key, int, KeyHash> per_peer_;
};
