/*
 * Keeps ids in capacity layers behind one read/write lock and hands the choice to
 * ChooseFromLayers. Adding, moving and removing change single ids under the exclusive lock, while
 * the syncs swap in a whole new set of layers. Operations index the layers by CapacityPoolType, so
 * at least four must exist at any time; the constructor and DecodeUnlocked see to that.
 */
#include "clustermap/capacity/NodeCapacityPools.h"

#include "clustermap/capacity/IdCollections.h"
#include "common/toolkit/Log.h"

NodeCapacityPools::NodeCapacityPools(bool dynamic_limits, const DynamicPoolLimits& space,
                                     const DynamicPoolLimits& inodes)
    : dynamic_limits_(dynamic_limits), space_limits_(space), inode_limits_(inodes), layers_(kCapacityLayerCount) {}

// Looks under the shared lock first, so that the common case of a known id does not block readers.
// The second look is needed because another thread may add the id between the two locks.
bool NodeCapacityPools::AddIfNotExists(uint16_t id, CapacityPoolType layer) {
  {
    SharedLock lock(lock_);
    if (FindLayer(layers_, id) >= 0) return false;
  }
  ScopedLock lock(lock_);
  if (FindLayer(layers_, id) >= 0) return false;
  layers_.at(layer).insert(id);
  return true;
}

// An id already in `layer` ends the call before the other layers are searched. at() throws for a
// value beyond the layers, before anything has changed.
bool NodeCapacityPools::AddOrUpd(uint16_t id, CapacityPoolType layer) {
  ScopedLock lock(lock_);
  if (!layers_.at(layer).insert(id).second) return false;
  RmFromOthersUnlocked(id, layer);
  return true;
}

// Stops at the first other layer that held the id, relying on an id being in at most one of them.
void NodeCapacityPools::RmFromOthersUnlocked(uint16_t id, CapacityPoolType layer) {
  for (size_t i = 0; i < layers_.size(); ++i) {
    if (i != layer && layers_[i].erase(id) != 0) return;
  }
}

void NodeCapacityPools::remove(uint16_t id) {
  ScopedLock lock(lock_);
  for (IdSet& layer : layers_) {
    if (layer.erase(id) != 0) return;
  }
}

bool NodeCapacityPools::GetLayerAssignment(uint16_t id, CapacityPoolType* layer) const {
  SharedLock lock(lock_);
  return LayerAssignment(layers_, id, layer);
}

std::vector<std::vector<uint16_t>> NodeCapacityPools::getPoolsAsLists() const {
  SharedLock lock(lock_);
  return LayersAsLists(layers_);
}

void NodeCapacityPools::SyncLayersFromLists(const std::vector<std::vector<uint16_t>>& lists, bool refuse_empty) {
  // Built before locking, to keep the exclusive section down to the swap. Afterwards `fresh` holds
  // the old layers, which are freed once the lock is released.
  IdLayers fresh = LayersFromLists(lists);
  bool all_empty = true;
  for (const IdSet& layer : fresh) all_empty = all_empty && layer.empty();
  if (all_empty && refuse_empty) {
    LOG(GENERAL, INFO, "CapacityPool can't be empty unless mgr is restarting or mds is initializing");
    return;
  }
  {
    ScopedLock lock(lock_);
    layers_.swap(fresh);
  }
}

// The caller gets the previous layers back in `layers`. The size is not checked, so fewer than
// four sets would break later indexing.
void NodeCapacityPools::syncPoolsFromSets(IdLayers& layers) {
  ScopedLock lock(lock_);
  layers_.swap(layers);
}

void NodeCapacityPools::UpdateNodeCapacityPools(bool dynamic_limits, const DynamicPoolLimits& space,
                                                const DynamicPoolLimits& inodes) {
  dynamic_limits_ = dynamic_limits;
  space_limits_ = space;
  inode_limits_ = inodes;
}

std::string NodeCapacityPools::GetStateAsStr() const {
  SharedLock lock(lock_);
  std::string text;
  AppendLimitsText(text, last_round_robin_, dynamic_limits_, space_limits_, inode_limits_);
  for (size_t i = 0; i < layers_.size(); ++i) {
    text += " pool ";
    text += LayerTypeToStr(static_cast<CapacityPoolType>(i));
    text += ":\n";
    for (uint16_t id : layers_[i]) text += "  " + std::to_string(id);
    text += "\n";
  }
  return text;
}

// The shared lock keeps the layers stable for the whole choice. Several choices may run at once,
// since random_ locks for itself.
void NodeCapacityPools::ChooseOsds(unsigned wanted, const std::vector<uint16_t>* preferred,
                                   std::vector<uint16_t>* out, unsigned min_count) const {
  SharedLock lock(lock_);
  ChooseFromLayers(layers_, wanted, preferred, *out, min_count, random_);
}

// Returns a copy, so a record can be written after the lock is released.
IdLayers NodeCapacityPools::CopyLayers() const {
  SharedLock lock(lock_);
  return layers_;
}

// The resize does not depend on the decoder's state, so the layers can be indexed even after a
// failed read. It only grows: layers beyond the fourth are kept.
void NodeCapacityPools::DecodeUnlocked(Decoder& dec) {
  GetIdSets(dec, layers_);
  // A record may carry fewer layers than the four every operation indexes.
  if (layers_.size() < kCapacityLayerCount) layers_.resize(kCapacityLayerCount);
}
