// NodesTk, its cluster-state part: the downloads of cluster state from a
// management node -- node lists (clients page by page), the OSD mapping, OSD
// states, states with mirror groups, mirror groups and their snapshot,
// standby groups, EC groups, pools, S3 configurations and recycle bins --
// and the two steps that finish a node-list download: putting the nodes into
// a store and giving them the local NIC capabilities. Each download is one
// request and answer with the node the caller names (MsgLib::SendReq); on
// success the answer's containers are swapped into the caller's, on failure
// the caller's containers are left exactly as they were. The exchange logs
// its own failures; the S3 and recycle-bin downloads add a line of their own.
// The toolkit's master discovery and UDP sends are in nodes/MgrDiscovery.h
// and nodes/NodeUdpSend.h, its version gates in net/udp/PeerVersionGate.h:
// one namespace, so that a caller may use any of them together.
//
// Threading: no state; any thread. The caller keeps the target node alive
// and its containers to itself for the call.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "clustermap/ECGroup.h"
#include "clustermap/Pool.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/NodeType.h"
#include "net/messages/recycle/Recycle.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "net/messages/s3/records/S3LinkCfg.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "nodes/AbstractNodeMap.h"

class Node;

namespace NodesTk {

// The node list of one type, ascending by id, each node built over the
// environment of `node`'s pools; root id and root-mirrored flag (both may be
// null) receive the answer's root fields.
[[nodiscard]] LormErr FetchNodes(Node& node, NodeType type, std::vector<std::shared_ptr<Node>>& nodes, bool quiet,
                                 uint32_t* root_id, bool* root_mirrored);
bool FetchOsdMappings(const Node& node, std::list<uint16_t>* osd_ids, std::list<uint32_t>* node_ids, bool quiet);
// Mirror groups of one node type as three parallel lists.
bool FetchGroups(const Node& node, NodeType type, std::list<uint16_t>* groups, std::list<uint16_t>* masters,
                 std::list<uint16_t>* slaves, bool quiet);
// The management node's snapshot of the mirror groups of one node type.
bool FetchGroupsSnapshot(const Node& node, NodeType type, std::list<uint16_t>* groups, std::list<uint16_t>* masters,
                         std::list<uint16_t>* slaves, bool quiet);
// Standby groups: group ids, master ids, standby ids.
bool FetchStandby(const Node& node, std::list<uint16_t>* groups, std::list<uint16_t>* masters,
                  std::list<uint16_t>* standbys, bool quiet);
// OSD (or metadata node) states of one node type; any list may be null and
// is then not handed over.
bool FetchOsdStates(Node& node, NodeType type, std::list<uint16_t>* ids, std::list<uint8_t>* reach,
                    std::list<uint8_t>* consistency, bool quiet);
bool FetchECGroups(const Node& node, std::list<uint16_t>* group_ids, std::list<ECGroup>* groups, bool quiet,
                   bool with_flag);
// The six lists must not be null; `text` may be.
bool FetchSvrStatesAndGroupInfos(Node& node, NodeType type, std::list<uint16_t>* groups, std::list<uint16_t>* masters,
                                 std::list<uint16_t>* slaves, std::list<uint16_t>* ids, std::list<uint8_t>* reach,
                                 std::list<uint8_t>* consistency, bool quiet, std::string* text);
bool FetchPool(Node& node, std::vector<std::shared_ptr<Pool>>& pools, bool quiet);

// What the cluster-map refresh downloads: the OSD mapping, the standby
// groups, the EC groups and the pools.
struct CommonMapLists {
  std::list<uint16_t> osd_ids;
  std::list<uint32_t> node_ids;
  std::list<uint16_t> standby_groups;
  std::list<uint16_t> standby_masters;
  std::list<uint16_t> standby_ids;
  std::list<uint16_t> ec_group_ids;
  std::list<ECGroup> ec_groups;
  std::vector<std::shared_ptr<Pool>> pools;
};
// The four downloads of FetchOsdMappings, FetchStandby, FetchECGroups
// (without the flag) and FetchPool, in that order and up to the first that
// fails, with the four requests sent at once (MsgLib::SendReqsAtOnce).
// Returns how many of them, from the first, filled their lists; the lists
// of the others stay as they were.
size_t FetchCommonMap(Node& node, CommonMapLists& lists, bool quiet);
// The S3 configurations. Each of the five lists is replaced only when the
// answer's list holds something; `form` (may be null) gets the answer's
// form. A short form carries no bucket or link lists: the caller must not
// read their emptiness as "no buckets and no links".
bool FetchS3Info(Node& node, std::list<uint32_t>& bucket_ids, std::list<S3BucketCfg>& bucket_cfgs,
                 std::list<uint32_t>& tiering_ids, std::list<S3TieringCfg>& tiering_cfgs,
                 std::list<S3LinkCfg>& link_cfgs, bool quiet, S3InfoForm* form = nullptr);
// Every recycle bin, keyed by id. An answer with a non-zero result is a
// failure, like a failed exchange.
bool FetchRecycleInfo(Node& node, std::map<uint32_t, recycle::Recycle>& recycles);
// Every client, page by page, each built over the environment of `node`'s
// pools; the flags add the no-NICs, extra-info and
// ext-info switches to each page request. A failed page, or paging that
// cannot end (see nodes/sync/ClientPaging.h), leaves `nodes` unchanged.
[[nodiscard]] LormErr FetchClientNodesOffset(Node& node, bool quiet, std::vector<std::shared_ptr<Node>>& nodes,
                                             bool no_nics, bool extra_info, bool ext_info);
// Lets every listed node's pool use RDMA exactly when the NIC list of
// `local_node`'s pool holds an RDMA NIC.
void ApplyLocalNicCapsToList(Node& local_node, const std::vector<std::shared_ptr<Node>>& nodes);
// AddNode of each node, in order (refusals are dropped); empties `nodes`.
void MoveNodesFromListToStore(std::vector<std::shared_ptr<Node>>& nodes, AbstractNodeMap* store);

}  // namespace NodesTk
