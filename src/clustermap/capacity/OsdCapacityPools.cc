/*
 * Keeps OSD ids in capacity layers twice, as plain sets and grouped by node, together with a map
 * from OSD to node. The choice reads only the plain sets; moves and removals use the map to find
 * the group an OSD belongs to. One read/write lock covers all three, so they change together. Both
 * add operations end in AddOrUpdUnlocked, while SyncLayersFromLists builds a full replacement
 * first and swaps it in.
 */
#include "clustermap/capacity/OsdCapacityPools.h"

OsdCapacityPools::OsdCapacityPools(bool dynamic_limits, const DynamicPoolLimits& space,
                                   const DynamicPoolLimits& inodes)
    : dynamic_limits_(dynamic_limits),
      space_limits_(space),
      inode_limits_(inodes),
      layers_(kCapacityLayerCount),
      grouped_(kCapacityLayerCount) {}

// 0 stands for an OSD without a known node; callers then leave the grouping alone.
uint32_t OsdCapacityPools::GetNodeIDFromOsdID(uint16_t osd, const std::map<uint16_t, uint32_t>& osd_to_node) {
  auto it = osd_to_node.find(osd);
  return it == osd_to_node.end() ? 0 : it->second;
}

// Returns false only when the OSD is in a layer and mapped to the same node. The check is repeated
// under the exclusive lock because the state may change between the two locks.
bool OsdCapacityPools::AddIfNotExists(uint16_t osd, uint32_t node, CapacityPoolType layer) {
  {
    SharedLock lock(lock_);
    if (FindLayer(layers_, osd) >= 0 && GetNodeIDFromOsdID(osd, osd_to_node_) == node) return false;
  }
  ScopedLock lock(lock_);
  int found = FindLayer(layers_, osd);
  if (found >= 0) {
    if (GetNodeIDFromOsdID(osd, osd_to_node_) == node) return false;
    // An OSD that already has a layer keeps it; the requested layer counts only for one found in
    // none.
    layer = static_cast<CapacityPoolType>(found);
  }
  AddOrUpdUnlocked(osd, node, layer);
  return true;
}

bool OsdCapacityPools::AddOrUpd(uint16_t osd, uint32_t node, CapacityPoolType layer) {
  ScopedLock lock(lock_);
  return AddOrUpdUnlocked(osd, node, layer);
}

bool OsdCapacityPools::AddOrUpdUnlocked(uint16_t osd, uint32_t node, CapacityPoolType layer) {
  // Both inserts run before the results are combined, so that a plain insert that succeeds does
  // not skip the grouped one.
  bool into_layer = layers_.at(layer).insert(osd).second;
  bool into_group = grouped_.at(layer)[node].insert(osd).second;
  bool added = into_layer || into_group;
  // The map still names the old node here, which is the group to clean, so it is overwritten only
  // afterwards. Moving OSD 7 of node 3 from Normal to Low first adds it to both Low structures,
  // then erases it from plain Normal and from Normal's group 3.
  if (added) RmFromOthersUnlocked(osd, GetNodeIDFromOsdID(osd, osd_to_node_), layer);
  osd_to_node_[osd] = node;
  return added;
}

// `node` is the node the OSD was grouped under before the change; 0 means there is no group to
// clean. The search ends at the first other layer that held the OSD.
void OsdCapacityPools::RmFromOthersUnlocked(uint16_t osd, uint32_t node, CapacityPoolType layer) {
  for (size_t i = 0; i < layers_.size(); ++i) {
    if (i == layer || layers_[i].erase(osd) == 0) continue;
    if (node != 0) grouped_[i][node].erase(osd);
    return;
  }
}

void OsdCapacityPools::remove(uint16_t osd) {
  ScopedLock lock(lock_);
  int found = FindLayer(layers_, osd);
  if (found < 0) return;
  layers_[found].erase(osd);
  uint32_t node = GetNodeIDFromOsdID(osd, osd_to_node_);
  // An OSD synced without a node is only in the plain layer, so there is no group to update.
  if (node == 0) return;
  GroupedLayer& grouped = grouped_[found];
  auto it = grouped.find(node);
  if (it == grouped.end()) return;
  it->second.erase(osd);
  // Drops a group with its last OSD, so that the state text and the record do not list a node with
  // nothing in it.
  if (it->second.empty()) grouped.erase(it);
}

bool OsdCapacityPools::GetLayerAssignment(uint16_t osd, CapacityPoolType* layer) const {
  SharedLock lock(lock_);
  return LayerAssignment(layers_, osd, layer);
}

std::vector<std::vector<uint16_t>> OsdCapacityPools::getPoolsAsLists() const {
  SharedLock lock(lock_);
  return LayersAsLists(layers_);
}

// Adds to what `grouped` already holds, so callers pass an empty vector. With Normal {1, 2, 3} and
// a map of 1 and 2 to node 10, Normal's grouping is {10: {1, 2}}; OSD 3 stays in the plain layer
// only and can still be chosen.
void OsdCapacityPools::GroupOsdsByNode(const IdLayers& layers, const std::map<uint16_t, uint32_t>& osd_to_node,
                                       std::vector<GroupedLayer>* grouped) {
  grouped->resize(layers.size());
  for (size_t i = 0; i < layers.size(); ++i) {
    for (uint16_t osd : layers[i]) {
      uint32_t node = GetNodeIDFromOsdID(osd, osd_to_node);
      if (node != 0) (*grouped)[i][node].insert(osd);
    }
  }
}

void OsdCapacityPools::SyncLayersFromLists(const std::vector<std::vector<uint16_t>>& lists,
                                           std::map<uint16_t, uint32_t>& osd_to_node) {
  IdLayers layers = LayersFromLists(lists);
  std::vector<GroupedLayer> grouped;
  GroupOsdsByNode(layers, osd_to_node, &grouped);
  {
    // The three swaps share one lock, so no reader sees new layers with an old grouping or map.
    // The old contents are freed after it is released.
    ScopedLock lock(lock_);
    layers_.swap(layers);
    grouped_.swap(grouped);
    osd_to_node_.swap(osd_to_node);
  }
  // After the swap this holds the previous map; the caller gets its map back empty.
  osd_to_node.clear();
}

// Takes no lock itself. Setting limits this way also turns the dynamic limits off, and the state
// text then leaves out the dynamic values.
void OsdCapacityPools::UpdateCapacityPoolsLimitUnlocked(const DynamicPoolLimits& space,
                                                        const DynamicPoolLimits& inodes) {
  space_limits_ = space;
  inode_limits_ = inodes;
  dynamic_limits_ = false;
}

std::string OsdCapacityPools::GetStateAsStr() const {
  SharedLock lock(lock_);
  std::string text;
  AppendLimitsText(text, last_round_robin_, dynamic_limits_, space_limits_, inode_limits_);
  for (size_t i = 0; i < layers_.size(); ++i) {
    text += " pool ";
    text += LayerTypeToStr(static_cast<CapacityPoolType>(i));
    text += ":\n  plain pool contents:\n   ";
    for (uint16_t osd : layers_[i]) text += std::to_string(osd) + " ";
    text += "\n  grouped pool contents:\n";
    if (i < grouped_.size()) {
      for (const auto& [node, osds] : grouped_[i]) {
        text += "   nodeID: " + std::to_string(node) + "\n    ";
        for (uint16_t osd : osds) text += std::to_string(osd) + " ";
        text += "\n";
      }
    }
    text += "\n";
  }
  return text;
}

// The grouping is not consulted, so two chosen OSDs may belong to the same node.
void OsdCapacityPools::ChooseOsds(unsigned wanted, const std::vector<uint16_t>* preferred,
                                  std::vector<uint16_t>* out, unsigned min_count) const {
  SharedLock lock(lock_);
  ChooseFromLayers(layers_, wanted, preferred, *out, min_count, random_);
}

// Returns a copy. This and GetGroupedLayers lock separately, so results of the two calls may come
// from different states.
std::map<uint16_t, uint32_t> OsdCapacityPools::GetOsdToNode() const {
  SharedLock lock(lock_);
  return osd_to_node_;
}

std::vector<GroupedLayer> OsdCapacityPools::GetGroupedLayers() const {
  SharedLock lock(lock_);
  return grouped_;
}

// One shared lock spans all three parts, so the record shows a single state. DecodeUnlocked reads
// them in this same order, and the two must change together.
void OsdCapacityPools::Encode(Encoder& enc) const {
  SharedLock lock(lock_);
  PutIdSets(enc, layers_);
  PutGroupedLayers(enc, grouped_);
  enc % osd_to_node_;
}

// Fills the members without locking, so no other thread may use the object yet.
void OsdCapacityPools::DecodeUnlocked(Decoder& dec) {
  GetIdSets(dec, layers_);
  ::GetGroupedLayers(dec, grouped_);
  dec % osd_to_node_;
  // A record may carry fewer layers than the four that adding an OSD and the
  // choice index, and fewer groupings than layers, while the moves index the
  // grouping of whichever layer holds the OSD.
  if (layers_.size() < kCapacityLayerCount) layers_.resize(kCapacityLayerCount);
  // Measured against layers_ rather than four: a record with five layers and three groupings ends
  // up with five of each.
  if (grouped_.size() < layers_.size()) grouped_.resize(layers_.size());
}
