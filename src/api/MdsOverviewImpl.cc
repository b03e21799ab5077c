/*
 * Builds the metadata servers' overview in one pass over the node store's statistics. The six
 * capacity and inode figures are read first and decide whether there is an answer at all; only
 * then are the value record, the server list and the two request series filled in.
 */
#include "api/MdsOverviewImpl.h"

#include <list>
#include <string>

#include "api/HandOver.h"
#include "api/ServerOverview.h"
#include "namespace/WorkEnv.h"
#include "nodes/NodeStoreStatsEx.h"

grpc::Status MdsOverviewImpl::MdsOverview(grpc::ServerContext*, const PaskAgent::MdsOverviewRequest* request,
                                          PaskAgent::MdsOverviewResponse* response) {
  // A refusal has already been written into the result, so the call itself still ends with OK.
  if (RefusedIntoResult(*request, response)) return grpc::Status::OK;
  NodeStoreMetaEx* store = env_.Works().meta_stats;
  const std::string cidr = request->cidr();
  // Without a store each figure takes the unset mark, so a missing store and a missing report end
  // in the same error below.
  const uint64_t total = store ? store->mgr_report_total_space() : NodeStoreMetaEx::kUnset;
  const uint64_t free = store ? store->mgr_report_free_space() : NodeStoreMetaEx::kUnset;
  const uint64_t used = store ? store->mgr_report_used_space() : NodeStoreMetaEx::kUnset;
  const uint64_t used_inodes = store ? store->mgr_report_used_inode() : NodeStoreMetaEx::kUnset;
  const uint64_t total_inodes = store ? store->mgr_report_total_inode() : NodeStoreMetaEx::kUnset;
  const uint64_t free_inodes = store ? store->mgr_report_free_inode() : NodeStoreMetaEx::kUnset;
  // One unset figure fails the whole answer. A null store left all six unset, so past this loop
  // store is known to be non-null.
  for (uint64_t figure : {total, free, used, used_inodes, total_inodes, free_inodes}) {
    if (figure == NodeStoreMetaEx::kUnset) {
      SetResult(response->mutable_result(), LormErr_InternalError, "Failed to get mds space");
      return grpc::Status::OK;
    }
  }
  // Created only after the check, which keeps the record absent from a failed answer.
  PaskAgent::MdsOverviewRet* value = response->mutable_value();
  value->set_disk_space_total(total);
  value->set_disk_space_free(free);
  value->set_disk_space_used(used);
  value->set_inode_space_used(used_inodes);
  value->set_inode_space_total(total_inodes);
  value->set_inode_space_free(free_inodes);
  overview::AddServerNodes(*store, value->mutable_node_info());

  std::list<uint64_t> times, queued, work;
  // One call fills all three lists, so the work and the queued series below share the same time
  // points.
  store->MetaDataRequestsSum(&times, &queued, &work, cidr);
  overview::AddSeries(times, work, value->mutable_work_requests());
  overview::AddSeries(times, queued, value->mutable_queued_requests());
  SetResult(response->mutable_result(), LormErr_OK, "Overview mds successfully");
  return grpc::Status::OK;
}
