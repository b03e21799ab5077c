// OsdCapacityPools: the OSDs of one pool sorted into the four capacity
// layers, the same OSDs grouped by the storage node that holds them, and the
// OSD-to-node map, with the choice of CapacityLayers.h. The add and move
// operations keep an OSD in at most one layer; the record reader and the
// syncs take layers as they come.
//
// Threading: any thread. One read/write lock guards everything; choices,
// lookups, texts and the record writer read under it, changes write under it
// (the sync only for the swap); `Unlocked` operations take no lock and
// expect the caller to hold it, rw_lock(), for writing, and such a caller
// calls none of the operations that take it themselves. The random sequence
// has its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clustermap/capacity/CapacityLayers.h"
#include "clustermap/capacity/IdCollections.h"
#include "common/threading/Mutex.h"

class OsdCapacityPools : public CapacityLayerChoice {
 public:
  OsdCapacityPools(bool dynamic_limits, const DynamicPoolLimits& space, const DynamicPoolLimits& inodes);
  OsdCapacityPools(const OsdCapacityPools&) = delete;
  OsdCapacityPools& operator=(const OsdCapacityPools&) = delete;

  // Adds the OSD unless it is placed with this node already (false); an OSD
  // in a layer keeps that layer and takes the new node.
  bool AddIfNotExists(uint16_t osd, uint32_t node, CapacityPoolType layer);
  bool AddOrUpd(uint16_t osd, uint32_t node, CapacityPoolType layer);
  // True when the OSD was newly put into the layer or into the node's group
  // there; it then leaves its other layer.
  bool AddOrUpdUnlocked(uint16_t osd, uint32_t node, CapacityPoolType layer) REQUIRES(lock_);
  void RmFromOthersUnlocked(uint16_t osd, uint32_t node, CapacityPoolType layer) REQUIRES(lock_);
  // Takes the OSD out of its layer and its node's group (dropping an emptied
  // node entry); its node mapping stays.
  void remove(uint16_t osd);
  bool GetLayerAssignment(uint16_t osd, CapacityPoolType* layer) const;
  std::vector<std::vector<uint16_t>> getPoolsAsLists() const;
  // Replaces layers, groupings and the OSD-to-node map; `osd_to_node` is
  // taken over and left empty.
  void SyncLayersFromLists(const std::vector<std::vector<uint16_t>>& lists, std::map<uint16_t, uint32_t>& osd_to_node);
  static void GroupOsdsByNode(const IdLayers& layers, const std::map<uint16_t, uint32_t>& osd_to_node,
                              std::vector<GroupedLayer>* grouped);
  static uint32_t GetNodeIDFromOsdID(uint16_t osd, const std::map<uint16_t, uint32_t>& osd_to_node);
  // Stores both limits and switches dynamic limits off.
  void UpdateCapacityPoolsLimitUnlocked(const DynamicPoolLimits& space, const DynamicPoolLimits& inodes)
      REQUIRES(lock_);
  std::string GetStateAsStr() const;
  // The lock that `Unlocked` operations expect held exclusively.
  SharedMutex& rw_lock() const RETURN_CAPABILITY(lock_) { return lock_; }

  void ChooseOsds(unsigned wanted, const std::vector<uint16_t>* preferred, std::vector<uint16_t>* out,
                  unsigned min_count) const;
  std::map<uint16_t, uint32_t> GetOsdToNode() const;
  std::vector<GroupedLayer> GetGroupedLayers() const;

  // Pool record fields 6 to 8: layers, grouped layers, OSD-to-node map.
  // Encode reads under the lock; DecodeUnlocked fills an object nobody else
  // holds yet, without it, which the thread-safety analysis cannot tell.
  void Encode(Encoder& enc) const;
  void DecodeUnlocked(Decoder& dec) NO_THREAD_SAFETY_ANALYSIS;

 private:
  mutable SharedMutex lock_;
  bool dynamic_limits_ GUARDED_BY(lock_);
  DynamicPoolLimits space_limits_ GUARDED_BY(lock_);
  DynamicPoolLimits inode_limits_ GUARDED_BY(lock_);
  IdLayers layers_ GUARDED_BY(lock_);
  std::vector<GroupedLayer> grouped_ GUARDED_BY(lock_);
  std::map<uint16_t, uint32_t> osd_to_node_ GUARDED_BY(lock_);
  uint16_t last_round_robin_ GUARDED_BY(lock_) = 0;
};
