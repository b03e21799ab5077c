/*
 * Derives connection bounds from the open-file limit and counts admitted connections, in total and
 * per peer address, against them.
 */
#include "s3link/ConnLimits.h"

#include <algorithm>

// Uses at most half of the open files: 1024 files and 1000 slots give a total of 512 and 128 per
// peer. Zero files leaves the slots as the bound.
ConnBounds ConnLimitsFor(uint64_t open_files, int slots) {
  ConnBounds bounds;
  const uint64_t half = open_files / 2;
  bounds.total = open_files == 0 || half >= static_cast<uint64_t>(slots) ? slots : static_cast<int>(half);
  bounds.total = std::max(bounds.total, 1);
  bounds.per_peer = std::max(bounds.total / 4, 1);
  return bounds;
}

ConnLimits::ConnLimits(ConnBounds bounds)
    : bounds_{std::max(bounds.total, 1), std::max(bounds.per_peer, 1)} {}

std::string ConnLimits::Key(const in6_addr& peer) {
  return std::string(reinterpret_cast<const char*>(peer.s6_addr), sizeof(peer.s6_addr));
}

bool ConnLimits::Admit(const in6_addr& peer) {
  if (total_ >= bounds_.total) return false;
  // A new entry starts at 0 and the per-peer bound is at least 1, so a refusal here leaves no
  // empty entry behind.
  int& of_peer = per_peer_[Key(peer)];
  if (of_peer >= bounds_.per_peer) return false;
  of_peer++;
  total_++;
  return true;
}

void ConnLimits::Release(const in6_addr& peer) {
  auto found = per_peer_.find(Key(peer));
  // A peer without an entry leaves the total alone, so a stray release cannot free another peer's
  // place.
  if (found == per_peer_.end()) return;
  if (--found->second <= 0) per_peer_.erase(found);
  total_--;
}

int ConnLimits::OfPeer(const in6_addr& peer) const {
  auto found = per_peer_.find(Key(peer));
  return found == per_peer_.end() ? 0 : found->second;
}
