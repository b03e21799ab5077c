// NodeListImpl: the NodeList service of the management API. It lists the
// nodes the agent knows -- the master management node, the metadata and the
// storage servers (each in ascending id), then on request the agent itself
// and the clients -- straight from the node stores, on the gRPC thread: no
// work, no message, no log line. The master is the one the management store
// already knows; none known lists none, so the call never waits for a
// master search. With client and hide_internal_ips, a client sharing any
// address with a management, metadata or storage node is left out.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object; the stores lock themselves.
#pragma once

#include <string>
#include <unordered_set>

#include "api/ApiEnv.h"
#include "nodes/AbstractNodeMap.h"
#include "proto/nodelist.grpc.pb.h"

class NodeListImpl : public PaskAgent::NodeList::Service {
 public:
  explicit NodeListImpl(ApiEnv& env) : env_(env) {}

  grpc::Status NodeList(grpc::ServerContext* context, const PaskAgent::NodeListRequest* request,
                        PaskAgent::NodeListResponse* response) override;

  // The text form of every NIC address of the nodes in `store`, added to
  // `out`.
  static void AddServerAddresses(AbstractNodeMap& store, std::unordered_set<std::string>& out);
  // True when one of the node's NIC addresses is in `servers`.
  static bool SharesServerAddress(Node& node, const std::unordered_set<std::string>& servers);

 private:
  ApiEnv& env_;
};
