// NodeCapacityPools: plain 16-bit ids (mirror, standby or EC group ids)
// sorted into the four capacity layers, with the choice of CapacityLayers.h.
// The add and move operations keep an id in at most one layer.
//
// Threading: any thread. One read/write lock guards everything; choices,
// lookups and texts read under it, changes write under it (the syncs only
// for the swap); `Unlocked` operations and UpdateNodeCapacityPools take no
// lock and expect the caller to hold it, rw_lock(), for writing, and such a
// caller calls none of the operations that take it themselves. The random
// sequence has its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clustermap/capacity/CapacityLayers.h"
#include "common/threading/Mutex.h"
#include "net/msg/Decoder.h"

class NodeCapacityPools : public CapacityLayerChoice {
 public:
  NodeCapacityPools(bool dynamic_limits, const DynamicPoolLimits& space, const DynamicPoolLimits& inodes);
  NodeCapacityPools(const NodeCapacityPools&) = delete;
  NodeCapacityPools& operator=(const NodeCapacityPools&) = delete;

  // True when the id was added; an id in any layer stays where it is.
  bool AddIfNotExists(uint16_t id, CapacityPoolType layer);
  // True when the id was newly put into `layer`; it leaves its other layer.
  bool AddOrUpd(uint16_t id, CapacityPoolType layer);
  void RmFromOthersUnlocked(uint16_t id, CapacityPoolType layer) REQUIRES(lock_);
  void remove(uint16_t id);
  // The first layer holding the id, or Emergency and false.
  bool GetLayerAssignment(uint16_t id, CapacityPoolType* layer) const;
  std::vector<std::vector<uint16_t>> getPoolsAsLists() const;
  // Replaces the layers; four empty lists are refused (layers kept, logged)
  // when `refuse_empty`.
  void SyncLayersFromLists(const std::vector<std::vector<uint16_t>>& lists, bool refuse_empty);
  // Swaps `layers` (four sets) with the current ones.
  void syncPoolsFromSets(IdLayers& layers);
  // Stores the switch and both limits.
  void UpdateNodeCapacityPools(bool dynamic_limits, const DynamicPoolLimits& space, const DynamicPoolLimits& inodes)
      REQUIRES(lock_);
  std::string GetStateAsStr() const;
  // The lock that `Unlocked` operations and UpdateNodeCapacityPools expect
  // held exclusively.
  SharedMutex& rw_lock() const RETURN_CAPABILITY(lock_) { return lock_; }

  void ChooseOsds(unsigned wanted, const std::vector<uint16_t>* preferred, std::vector<uint16_t>* out,
                  unsigned min_count) const;

  // The layers for a record writer (lock held shared) and a record reader
  // (an object nobody else holds yet, filled without the lock, which the
  // thread-safety analysis cannot tell).
  IdLayers CopyLayers() const;
  void DecodeUnlocked(Decoder& dec) NO_THREAD_SAFETY_ANALYSIS;

 private:
  mutable SharedMutex lock_;
  bool dynamic_limits_ GUARDED_BY(lock_);
  DynamicPoolLimits space_limits_ GUARDED_BY(lock_);
  DynamicPoolLimits inode_limits_ GUARDED_BY(lock_);
  IdLayers layers_ GUARDED_BY(lock_);
  uint16_t last_round_robin_ GUARDED_BY(lock_) = 0;
};
