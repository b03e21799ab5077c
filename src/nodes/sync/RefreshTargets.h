// RefreshTargets: what the node-list refresh works change -- the server and
// client stores, the metadata and storage map holders -- and the two hooks
// that reach beyond them: the up/down mark of a server and the queue that
// takes the general-information requests to new servers. The application
// owns every object; the works only borrow them.
//
// Threading: the stores and holders lock themselves; the hooks must be safe
// for any worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/toolkit/NodeType.h"

class MirrorMapper;
class NodeStoreClients;
class NodeStoreServers;
class OsdMapper;
class OsdStateStore;
class Work;

// A server's general information as it answers it; the agent keeps it
// without interpreting it.
struct GeneralNodeInfo {
  std::string info_text;
  std::vector<uint32_t> info_values;
  std::string log_file_path;
};

struct RefreshTargets {
  NodeStoreServers* meta_nodes = nullptr;
  NodeStoreServers* storage_nodes = nullptr;
  NodeStoreServers* mgr_nodes = nullptr;
  NodeStoreClients* client_nodes = nullptr;
  MirrorMapper* meta_mirror = nullptr;
  MirrorMapper* storage_mirror = nullptr;
  OsdMapper* osd_mapper = nullptr;
  OsdStateStore* meta_states = nullptr;
  OsdStateStore* osd_states = nullptr;
  // Marks a server up or down.
  std::function<void(NodeType type, uint32_t id, bool up)> mark_up;
  // Takes ownership of a work and runs it later on a worker thread.
  std::function<void(std::unique_ptr<Work>)> queue;
  // Receives a server's general information.
  std::function<void(NodeType type, uint32_t id, const GeneralNodeInfo& info)> set_info;

  NodeStoreServers* ServerStore(NodeType type) const;
};
