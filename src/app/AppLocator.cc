// The App's locator answers: the objects, stores and modules it holds, found
// by type or name, and the settings and sets the works read through it.
#include <list>
#include <memory>
#include <string>

#include "app/App.h"
#include "app/AppNodeEnv.h"
#include "common/config/Config.h"
#include "common/threading/Mutex.h"
#include "net/sock/NetFilter.h"
#include "nodes/LocalNodeConnPool.h"
#include "nodes/sync/NodeStoreClients.h"
#include "task/TaskEngine.h"

const NodeEnv* App::node_env() const {
  return data_.node_env.get();
}

ICommonConfig* App::common_config() {
  return data_.config.get();
}

// Returns the first engine whose type matches, or null when none is held. The pointer is borrowed:
// the engine stays owned by the module list.
task::TaskEngine* App::TaskEngineOf(task::TaskType type) const {
  for (const auto& engine : modules_.task_engines) {
    if (engine->type() == type) return engine.get();
  }
  return nullptr;
}

task::TaskEngine* App::tiering_task_engine() const {
  return TaskEngineOf(task::TaskType::kTiering);
}

task::TaskEngine* App::bucketlink_task_engine() const {
  return TaskEngineOf(task::TaskType::kBucketlink);
}

// Read from the configuration at each call, so a changed value is seen by the next caller.
uint64_t App::QueueThresholdMs() {
  return data_.config->queue_threshold_ms.Val();
}

uint64_t App::CalcThresholdMs() {
  return data_.config->calc_threshold_ms.Val();
}

bool App::ResyncOplogDelayIgnoreReadonlyIo() {
  return data_.config->resync_oplog_delay_ignore_readonly_io.Val();
}

// The reference is copied under the lock, so the loop a caller got stays alive even if the slot is
// replaced or cleared afterwards. It may be null.
std::shared_ptr<s3link::ILinkWorkLoop> App::LinkLoop() {
  ScopedLock lock(modules_mutex_);
  return modules_.link_loop;
}

// False also while no local node has been set.
bool App::local_node_is_master() const {
  return data_.local_node && data_.local_node->is_master.load();
}

// Null for a type that has no server store here, clients included, so callers that pass a variable
// type must check the result.
NodeStoreServers* App::getServerStoreFromType(NodeType type) const {
  switch (type) {
    case NODETYPE_Meta:
      return data_.meta_nodes.get();
    case NODETYPE_Storage:
      return data_.storage_nodes.get();
    case NODETYPE_Mgmt:
      return data_.mgr_nodes.get();
    default:
      return nullptr;
  }
}

// Clients live in a store of their own that the server lookup does not know; other types fall
// through to it and may give null.
AbstractNodeMap* App::getAbstractNodeMapFromType(NodeType type) const {
  if (type == NODETYPE_Client) return data_.client_nodes.get();
  return getServerStoreFromType(type);
}

std::string App::QueryCidrByIp(const IpAddr& ip) {
  for (const auto& [name, filter] : data_.cidr_subnets)
    if (filter->Count() == 0 || filter->IsContained(ip)) return name;
  return "";
}

namespace app_locator {
namespace {

// Appends `id_of` of every node of `store`, in ascending numeric id.
template <typename T>
void AppendNodeIds(AbstractNodeMap& store, std::list<T>* list, T (*id_of)(const Node&)) {
  // The list is appended to, not cleared, so ids already in it stay in front. The current node's
  // reference is held until its successor has been found.
  for (NodeRef node = store.RefFirstNode(); node; node = store.RefNextNode(node)) list->push_back(id_of(*node));
}

std::string StringId(const Node& node) {
  return node.name;
}
unsigned NumId(const Node& node) {
  return node.num_id;
}

}  // namespace
}  // namespace app_locator

void App::getStorageNodesAsStringList(std::list<std::string>* list) {
  app_locator::AppendNodeIds(*data_.storage_nodes, list, &app_locator::StringId);
}

void App::getMetaNodesAsStringList(std::list<std::string>* list) {
  app_locator::AppendNodeIds(*data_.meta_nodes, list, &app_locator::StringId);
}

void App::getStorageNodeNumIDs(std::list<unsigned>* list) {
  app_locator::AppendNodeIds(*data_.storage_nodes, list, &app_locator::NumId);
}

void App::getMetaNodeNumIDs(std::list<unsigned>* list) {
  app_locator::AppendNodeIds(*data_.meta_nodes, list, &app_locator::NumId);
}

// The shared lock lets many checks run together while a replacement of the set waits.
bool App::IsExceededInodeProjQuota(uint64_t project_id) {
  SharedLock lock(exceeded_inode_lock_);
  return exceeded_inode_projects_.count(project_id) != 0;
}

// Replaces the whole set rather than adding to it: after {7, 9}, the list {9, 12} leaves 9 and 12,
// and 7 is no longer exceeded. Clearing and filling under one exclusive lock keeps readers from
// seeing a half-filled set. An empty list lifts the mark from all projects.
void App::SetExceededInodeProjQuotaLists(const std::list<uint64_t>& ids) {
  ScopedLock lock(exceeded_inode_lock_);
  exceeded_inode_projects_.clear();
  exceeded_inode_projects_.insert(ids.begin(), ids.end());
}
