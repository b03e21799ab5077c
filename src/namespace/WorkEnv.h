// WorkEnv: what the request works and ManageHelper take from the
// application: the node stores and cluster map holders, the configuration,
// the master management node, the cluster-map refresh (App::InitCommon), the
// API request and sub-work queues, whether the application is stopping, the
// clock of the pauses, the client mount and the process identity. The
// application fills one for its works; tests fill one over their own stores
// and a stand-in cluster, so that works run in process without a daemon.
//
// The master lookup is bounded: `masters->RefMasterMgrWithin(0)` waits at
// most the application's bound for a master while none is known, and
// answers null after it. Works never search for a master without limit.
//
// Ownership: refers to objects the application (or the test) owns; they
// outlive every work. Members left null are not used by the caller's works.
// The cluster-map refresh, the stop, the inode-quota check and the clock
// have no defaults: an environment without them does not compile, and one
// given an empty function or a null clock throws when it is made.
//
// Threading: a plain value, read by many workers at once; the referenced
// objects are thread-safe themselves.
#pragma once

#include <cstdint>
#include <functional>

#include "common/toolkit/Required.h"
#include "namespace/ClientMountPort.h"
#include "namespace/ProcessIdentity.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/RpcClock.h"
#include "nodes/AbstractNodeMap.h"

class AwsS3ClientPool;
class ECMapper;
class Node;
class ICommonConfig;
class MirrorMapper;
class MultiWorkQueue;
class NodeStoreMetaEx;
class NodeStoreServers;
class NodeStoreStorageEx;
class OsdMapper;
class OsdStateStore;
class PoolStore;
class StandbyMapper;

struct WorkEnv {
  NodeStoreServers* meta_nodes = nullptr;
  NodeStoreServers* storage_nodes = nullptr;
  NodeStoreServers* mgr_nodes = nullptr;
  // meta_nodes and storage_nodes as the statistics-carrying stores they
  // are, for the views of the servers' load and capacity.
  NodeStoreMetaEx* meta_stats = nullptr;
  NodeStoreStorageEx* storage_stats = nullptr;
  AbstractNodeMap* client_nodes = nullptr;
  // Mirror groups of metadata nodes, and of OSDs.
  MirrorMapper* meta_mirror = nullptr;
  MirrorMapper* osd_mirror = nullptr;
  OsdMapper* osd_mapper = nullptr;
  StandbyMapper* standby_mapper = nullptr;
  ECMapper* ec_mapper = nullptr;
  PoolStore* pool_store = nullptr;
  OsdStateStore* osd_states = nullptr;
  // States of the metadata nodes, by node id.
  OsdStateStore* meta_states = nullptr;
  const ICommonConfig* config = nullptr;
  // The bounded master lookup.
  MasterMgrSource* masters = nullptr;
  // Refreshes the OSD mapping, standby and EC groups and pools from the
  // master; reports nothing.
  Required<std::function<void()>> init_common;
  // True once the application stops.
  Required<std::function<bool()>> stopping;
  // Whether a project has used up its inode quota (the application's
  // exceeded set); the file-system clients the works build refuse
  // directories in such a project.
  Required<std::function<bool(uint64_t project_id)>> inode_quota;
  // The pooled S3 clients the bucket tests go through.
  AwsS3ClientPool* s3_pool = nullptr;
  MultiWorkQueue* api_queue = nullptr;
  MultiWorkQueue* sub_queue = nullptr;
  // The pauses between the tries of the works' exchanges: the
  // application's, which its stop aborts; code outside an application
  // names RpcClock::NeverAborted().
  Required<RpcClock*> clock;
  ClientMountEnv client_mount;
  ProcessIdentity identity = ProcessIdentity::Real();
  // The agent's own node: its numeric id in the cluster, and the node whose
  // NIC capabilities downloaded nodes take (null: they keep their own).
  uint32_t local_node_id = 0;
  Node* local_node = nullptr;

  // The master management node, or null when none was found in time.
  NodeRef RefMasterMgr() const { return masters ? masters->RefMasterMgrWithin(0) : nullptr; }
  void InitCommon() const { init_common.get()(); }
  bool IsStopping() const { return stopping.get()(); }
  // The references an RPC object resolves its targets through.
  ClusterMap Map() const {
    ClusterMap map;
    map.app = masters;
    map.mgr_nodes = mgr_nodes;
    map.meta_mirror = meta_mirror;
    map.meta_nodes = meta_nodes;
    map.storage_ec = ec_mapper;
    map.storage_nodes = storage_nodes;
    map.osd_mapper = osd_mapper;
    map.osd_states = osd_states;
    return map;
  }
};
