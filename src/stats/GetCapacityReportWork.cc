/*
 * Asks the master management server for capacity totals, first for metadata targets and then for
 * storage targets, and copies them into the matching node store. Process makes the two requests
 * independently: a failure of the first is logged and the second still runs. GetCapacityByType
 * returns false without touching a store when there is no master or no usable answer.
 */
#include "stats/GetCapacityReportWork.h"

#include "common/toolkit/Log.h"
#include "net/messages/stats/CapacityMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/NodeStoreStatsEx.h"

void GetCapacityReportWork::Process(char*, unsigned, char*, unsigned) {
  LOG(STATES, DBG, "GetCapacityReportWork process");
  if (!GetCapacityByType(GetOsdCapacityReportMsg::kMetaTargets))
    LOG(STATES, WARN, "Failed to get mds total capacity from mgr");
  if (!GetCapacityByType(GetOsdCapacityReportMsg::kStorageTargets))
    LOG(STATES, WARN, "Failed to get oss total capacity from mgr");
}

bool GetCapacityReportWork::GetCapacityByType(uint32_t type) {
  // Taken afresh for each request; the shared pointer keeps the node alive through the exchange.
  std::shared_ptr<Node> master = ref_master_ ? ref_master_() : nullptr;
  if (!master) {
    LOG(STATES, WARN, "Failed to reference master mgr");
    return false;
  }
  GetOsdCapacityReportMsg req;
  req.report_type = type;
  req.osd_id = 0;
  req.feature_flags = GetOsdCapacityReportMsg::kTotals;
  MsgLib::RpcCtx rpc =
      MsgLib::SendReq(*master, &req, GetOsdCapacityReportRespMsg::kType, RpcTimeoutCfg{0, true, false});
  auto* resp = dynamic_cast<GetOsdCapacityReportRespMsg*>(rpc.resp_msg);
  // The cast yields null for a missing answer as well as for one of another type, so both end
  // here.
  if (rpc.err != LormErr_OK || !resp) {
    LOG(STATES, WARN, "Failed to comm with mgr");
    return false;
  }
  const OsdCapacityReport& report = resp->report.Get();
  if (type == GetOsdCapacityReportMsg::kStorageTargets) {
    // The inode figures of storage targets are not kept.
    if (storage_nodes_) {
      storage_nodes_->set_mgr_report_total_space(report.space_total);
      storage_nodes_->set_mgr_report_free_space(report.space_free);
    }
    LOG(STATES, CTX, "oss total space={}", report.space_total);
    LOG(STATES, CTX, "oss free space={}", report.space_free);
  } else {
    // A type other than kStorageTargets lands in this branch. A null store is skipped; the totals
    // are still logged and the result is still true.
    if (meta_nodes_) {
      meta_nodes_->set_mgr_report_total_space(report.space_total);
      meta_nodes_->set_mgr_report_free_space(report.space_free);
      meta_nodes_->set_mgr_report_total_inode(report.inodes_total);
      meta_nodes_->set_mgr_report_free_inode(report.inodes_free);
    }
    LOG(STATES, CTX, "mds total space={}", report.space_total);
    LOG(STATES, CTX, "mds free space={}", report.space_free);
    LOG(STATES, CTX, "mds total inode={}", report.inodes_total);
    LOG(STATES, CTX, "mds free inode={}", report.inodes_free);
  }
  return true;
}
