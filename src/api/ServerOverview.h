// ServerOverview: the parts the MdsOverview and OssOverview services share:
// the server records of a store (name, numeric id, whether the server
// answered its last statistics request) and the pairing of a time list with
// value lists into the API's time series.
//
// Threading: no state; any thread. The stores lock themselves.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include <google/protobuf/repeated_ptr_field.h>

#include "nodes/NodeStoreStatsEx.h"
#include "proto/nodeoverview.pb.h"

namespace overview {

// One record per node of `store`, ascending id; online is the node's
// responding flag at the moment it is read.
template <typename NodeEx>
void AddServerNodes(NodeStoreStatsEx<NodeEx>& store,
                    google::protobuf::RepeatedPtrField<PaskAgent::ServerNode>* out) {
  std::string status;
  for (NodeRef node = store.RefFirstNode(); node; node = store.RefNextNode(node)) {
    PaskAgent::ServerNode* rec = out->Add();
    rec->set_node_name(node->name);
    rec->set_node_num_id(node->num_id);
    rec->set_online(store.Status(node->num_id, &status));
  }
}

// Appends {times[i], values[i]} while both lists have an i-th entry.
void AddSeries(const std::list<uint64_t>& times, const std::list<uint64_t>& values,
               google::protobuf::RepeatedPtrField<PaskAgent::TimeValue>* out);

}  // namespace overview
