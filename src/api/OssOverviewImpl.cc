/*
 * Builds the storage servers' overview from the node store in two stages. The three capacity
 * figures come first, and one that is unset ends the call with an error. After that the server
 * list, the disk sums and series and the request series are added. The disk part works from a
 * single fetch of high-resolution samples, while the request series come from a separate query
 * with the same CIDR.
 */
#include "api/OssOverviewImpl.h"

#include <list>
#include <string>
#include <vector>

#include "api/HandOver.h"
#include "api/ServerOverview.h"
#include "namespace/WorkEnv.h"
#include "nodes/NodeStoreStatsEx.h"

grpc::Status OssOverviewImpl::OssOverview(grpc::ServerContext*, const PaskAgent::OssOverviewRequest* request,
                                          PaskAgent::OssOverviewResponse* response) {
  NodeStoreStorageEx* store = env_.Works().storage_stats;
  // Present on every path, the refusal's included.
  PaskAgent::OssOverviewRet* value = response->mutable_value();
  // Checked only after mutable_value, which has already put the empty record into the response
  // that a refusal returns.
  if (RefusedIntoResult(*request, response)) return grpc::Status::OK;
  const std::string cidr = request->cidr();
  // A missing store yields the unset mark, so it fails in the loop below like a figure not yet
  // reported.
  const uint64_t total = store ? store->mgr_report_total_space() : NodeStoreStorageEx::kUnset;
  const uint64_t free = store ? store->mgr_report_free_space() : NodeStoreStorageEx::kUnset;
  const uint64_t used = store ? store->mgr_report_used_space() : NodeStoreStorageEx::kUnset;
  // Guards the dereferences of store further down as well: a null store has three unset figures
  // and never gets past here.
  for (uint64_t figure : {total, free, used}) {
    if (figure == NodeStoreStorageEx::kUnset) {
      SetResult(response->mutable_result(), LormErr_InternalError, "Failed to get oss space");
      return grpc::Status::OK;
    }
  }
  value->set_disk_space_total(total);
  value->set_disk_space_free(free);
  value->set_disk_space_used(used);
  overview::AddServerNodes(*store, value->mutable_node_info());

  // Fetched once for the sums and for both disk series, so that all of them describe the same
  // samples.
  std::vector<HighResStatsList> lists;
  store->GetAndResetHighResStatsData(lists, cidr);
  // Each view below consumes the lists it is given: each gets its own copy.
  uint64_t read_sum = 0;
  // Both sums start at zero and are handed over as variables for DiskReadWriteSum to fill in.
  uint64_t write_sum = 0;
  NodeStoreStorageEx::DiskReadWriteSum(lists, read_sum, write_sum);
  value->set_disk_read_sum(read_sum);
  value->set_disk_write_sum(write_sum);
  {
    // The block gives the read series lists of its own; the write block below starts again with
    // empty ones, so no read points can end up among the writes.
    std::list<uint64_t> times, sums, avg_times, avg_sums;
    NodeStoreStorageEx::GetDiskPerfSum(lists, &times, &sums, &avg_times, &avg_sums, DiskPerfRead);
    overview::AddSeries(times, sums, value->mutable_disk_perf_read());
    // The means come with their own time list and must be paired with it, not with the times of
    // the plain series.
    overview::AddSeries(avg_times, avg_sums, value->mutable_disk_perf_average_read());
  }
  {
    std::list<uint64_t> times, sums, avg_times, avg_sums;
    // Same call as for the reads; only the last argument selects the writes.
    NodeStoreStorageEx::GetDiskPerfSum(lists, &times, &sums, &avg_times, &avg_sums, DiskPerfWrite);
    overview::AddSeries(times, sums, value->mutable_disk_perf_write());
    overview::AddSeries(avg_times, avg_sums, value->mutable_disk_per_average_write());
  }
  // These times belong to the request series and are unrelated to the disk times above; the work
  // and queued series share them.
  std::list<uint64_t> times, queued, work;
  store->StorageDataRequestsSum(&times, &queued, &work, cidr);
  overview::AddSeries(times, work, value->mutable_work_requests());
  overview::AddSeries(times, queued, value->mutable_queued_requests());
  SetResult(response->mutable_result(), LormErr_OK, "Overview oss successfully");
  return grpc::Status::OK;
}
