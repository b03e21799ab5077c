/*
 * Derives connection bounds and counts open connections against them under one mutex. Admit raises
 * the total and the peer's count together and Release lowers both, so each admitted connection
 * needs exactly one Release with the same address.
 */
#include "s3link/receiver/ConnLimits.h"

#include <algorithm>
#include <cstring>
#include <functional>

ConnBounds ConnLimitsFor(uint64_t open_files, int slots) {
  ConnBounds bounds;
  const uint64_t half = open_files / 2;
  // Compared as 64-bit before narrowing, so a huge limit cannot overflow the int. With 1024 open
  // files and 4096 slots, total is 512 and per_peer 128.
  bounds.total = open_files == 0 || half >= static_cast<uint64_t>(slots) ? slots : static_cast<int>(half);
  bounds.total = std::max(bounds.total, 1);
  bounds.per_peer = std::max(bounds.total / 4, 1);
  return bounds;
}

ConnLimits::ConnLimits(ConnBounds bounds)
    : bounds_{std::max(bounds.total, 1), std::max(bounds.per_peer, 1)} {}

ConnLimits::Key ConnLimits::KeyOf(const in6_addr& peer) {
  Key key;
  memcpy(key.data(), peer.s6_addr, key.size());
  return key;
}

size_t ConnLimits::KeyHash::operator()(const Key& key) const {
  uint64_t high = 0;
  uint64_t low = 0;
  memcpy(&high, key.data(), sizeof(high));
  memcpy(&low, key.data() + sizeof(high), sizeof(low));
  return std::hash<uint64_t>()(high * 0x9E3779B97F4A7C15ULL ^ low);
}

bool ConnLimits::Admit(const in6_addr& peer) {
  ScopedLock lock(mutex_);
  if (total_ >= bounds_.total) return false;
  int& of_peer = per_peer_[KeyOf(peer)];
  // A refusal here leaves no empty entry behind: a new peer starts at 0 and the bound is at least
  // 1.
  if (of_peer >= bounds_.per_peer) return false;
  of_peer++;
  total_++;
  return true;
}

void ConnLimits::Release(const in6_addr& peer) {
  ScopedLock lock(mutex_);
  auto found = per_peer_.find(KeyOf(peer));
  if (found == per_peer_.end()) return;
  if (--found->second <= 0) per_peer_.erase(found);
  total_--;
}

int ConnLimits::Total() const {
  ScopedLock lock(mutex_);
  return total_;
}

int ConnLimits::OfPeer(const in6_addr& peer) const {
  ScopedLock lock(mutex_);
  auto found = per_peer_.find(KeyOf(peer));
  return found == per_peer_.end() ? 0 : found->second;
}
