// ClusterMap: the references through which an RPC object resolves its target
// on every attempt -- the application (for the master management node), the
// node stores and the map holders. A holder leaves null what its requests
// never address.
//
// Ownership: refers to objects the application owns; they outlive every
// copy.
//
// Threading: a plain value; the referenced objects are thread-safe.
#pragma once

#include <memory>

class ECMapper;
class MirrorMapper;
class Node;
class NodeStoreServers;
class OsdMapper;
class OsdStateStore;

// What hands out the master management node.
class MasterMgrSource {
 public:
  virtual ~MasterMgrSource() = default;
  // The master management node, or null when none is known; `timeout_ms`
  // bounds how long it may wait for one (0: the application's default).
  virtual std::shared_ptr<Node> RefMasterMgrWithin(int timeout_ms) = 0;
};

struct ClusterMap {
  MasterMgrSource* app = nullptr;
  NodeStoreServers* mgr_nodes = nullptr;
  MirrorMapper* meta_mirror = nullptr;
  NodeStoreServers* meta_nodes = nullptr;
  ECMapper* storage_ec = nullptr;
  NodeStoreServers* storage_nodes = nullptr;
  OsdMapper* osd_mapper = nullptr;
  OsdStateStore* osd_states = nullptr;
};
