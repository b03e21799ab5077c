/*
 * Collects the known nodes into one flat list, each entry tagged with its node type. Servers come
 * first, then the agent and the clients if asked for. To hide clients that run on server machines,
 * the addresses of the three server stores are gathered into a set before the clients are walked,
 * and each client is tested against it.
 */
#include "api/NodeListImpl.h"

#include "api/HandOver.h"
#include "namespace/WorkEnv.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

namespace {

// Adds one entry at the end of the response, so the order of the calls is the order the caller
// sees.
void Append(PaskAgent::NodeListResponse* response, PaskAgent::NodeInfo::NodeType type, const Node& node) {
  PaskAgent::NodeInfo* info = response->add_node_lists();
  info->set_type(type);
  info->set_node_num_id(node.num_id);
  info->set_node_name(node.name);
}

// Every node of `store`, ascending id.
template <typename Fn>
void Walk(AbstractNodeMap* store, Fn&& fn) {
  // A store the environment lacks counts as empty, which spares the callers a null check.
  if (!store) return;
  for (NodeRef node = store->RefFirstNode(); node; node = store->RefNextNode(node)) fn(*node);
}

}  // namespace

void NodeListImpl::AddServerAddresses(AbstractNodeMap& store, std::unordered_set<std::string>& out) {
  for (const NodeRef& node : store.RefAllNodes()) {
    // A node without a connection pool has no address list and adds nothing.
    if (!node || !node->conn_pool()) continue;
    for (const NicAddress& nic : node->conn_pool()->nic_list()) out.insert(nic.ip.ToStr());
  }
}

// Looks up the same text form that AddServerAddresses stores, so the two must change together. One
// match is enough: a client with two NICs is shared even if just one of them is in the set.
bool NodeListImpl::SharesServerAddress(Node& node, const std::unordered_set<std::string>& servers) {
  // With no addresses to compare, the client counts as not shared and stays in the list.
  if (!node.conn_pool()) return false;
  for (const NicAddress& nic : node.conn_pool()->nic_list()) {
    if (servers.count(nic.ip.ToStr())) return true;
  }
  return false;
}

grpc::Status NodeListImpl::NodeList(grpc::ServerContext*, const PaskAgent::NodeListRequest* request,
                                    PaskAgent::NodeListResponse* response) {
  const bool with_clients = request->client();
  const bool hide_internal = request->hide_internal_ips();
  const bool with_agent = request->agent();
  const WorkEnv& env = env_.Works();

  // Only the master the store knows: a search would hold the gRPC thread
  // for as long as no management server answers.
  if (env.mgr_nodes) {
    if (NodeRef master = env.mgr_nodes->RefFirstNode()) Append(response, PaskAgent::NodeInfo::MGR, *master);
  }
  Walk(env.meta_nodes, [&](Node& node) { Append(response, PaskAgent::NodeInfo::MDS, node); });
  Walk(env.storage_nodes, [&](Node& node) { Append(response, PaskAgent::NodeInfo::OSS, node); });
  if (with_agent && env.local_node) Append(response, PaskAgent::NodeInfo::AGENT, *env.local_node);

  if (with_clients) {
    // Stays empty unless hide_internal is set, and is not consulted then either.
    std::unordered_set<std::string> servers;
    if (hide_internal) {
      // The casts give the braced list a single element type; pointers to different store classes
      // would not deduce one.
      for (AbstractNodeMap* store : {static_cast<AbstractNodeMap*>(env.mgr_nodes),
                                     static_cast<AbstractNodeMap*>(env.meta_nodes),
                                     static_cast<AbstractNodeMap*>(env.storage_nodes)}) {
        if (store) AddServerAddresses(*store, servers);
      }
    }
    Walk(env.client_nodes, [&](Node& node) {
      // Leaves only the lambda: this client is skipped and the walk goes on with the next.
      if (hide_internal && SharesServerAddress(node, servers)) return;
      Append(response, PaskAgent::NodeInfo::CLIENT, node);
    });
  }
  // Reached on every path, so an answer with no nodes at all is a success too.
  SetResult(response->mutable_result(), LormErr_OK, "List node successfully");
  return grpc::Status::OK;
}
