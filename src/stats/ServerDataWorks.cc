/*
 * Polls one server for its load samples and figures and turns the answer into a new node object
 * for the store. Process asks for the whole server first, then once per client network, and fills
 * the node through SetReport before AddNode hands it over. The two subclasses supply the log texts
 * and, through Figures, the mapping from their answer to a ServerReport.
 */
#include "stats/ServerDataWorks.h"

#include <chrono>

#include "common/toolkit/Log.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "net/rpc/ReqRespArgs.h"

namespace {

// The per-network requests do not log a failed connect.
constexpr uint8_t kLogFlags = 0x18;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A down node or a failed main request marks the node as not responding and stores nothing. A
// failed request for one network only leaves that network out of the map.
template <typename NodeEx, typename Store, typename ReqMsg, typename RespMsg>
void ServerDataWork<NodeEx, Store, ReqMsg, RespMsg>::Process(char*, unsigned, char*, unsigned) {
  LOG(GENERAL, DBG, "{}", ProcessText());
  if (!node_->is_up()) {
    LOG(GENERAL, DBG, "{}", fmt::format(fmt::runtime(DownText()), node_->ToStr()));
    node_->SetNotResponding();
    return;
  }
  // Continues from the newest sample held, or goes one minute back when there is none: with the
  // clock at 1,000,000 ms and no samples, since_ms is 940,000.
  const int64_t since_ms =
      node_->high_res_stats().empty() ? NowMs() - 60000 : static_cast<int64_t>(node_->newest_stats_time_ms());
  ReqMsg req;
  req.since_ms = since_ms;
  MsgLib::RpcCtx rpc = MsgLib::SendReq(*node_, &req, RespMsg::kType, kDefaultRpcTimeout);
  auto* resp = dynamic_cast<RespMsg*>(rpc.resp_msg);
  if (rpc.err != LormErr_OK || !resp) {
    LOG(GENERAL, DBG, "Received no response from node. node_name_with_type={}", node_->ToStr());
    node_->SetNotResponding();
    return;
  }
  if (resp->node_num_id != node_->num_id) {
    LOG(GENERAL, WARN, "Refused statistics that name another node. node_name_with_type={} answered_id={}",
        node_->ToStr(), resp->node_num_id);
    return;
  }
  auto fresh = std::make_shared<NodeEx>(store_->env(), resp->node_id, resp->node_num_id, 0, 0, resp->nic_list);
  fresh->node_type = node_->node_type;
  HighResStatsList samples(resp->samples.Get().begin(), resp->samples.Get().end());
  HighResStatsByCidr by_cidr;
  // The networks are asked with the same since_ms as the whole server, so the requests share one
  // starting point.
  for (const std::string& cidr : cidrs_) {
    GetHighResStatsMsg cidr_req;
    cidr_req.feature_flags = GetHighResStatsMsg::kWithCidr;
    cidr_req.since_ms = since_ms;
    cidr_req.cidr = cidr;
    ReqRespArgs args;
    args.node = node_.get();
    args.msg = &cidr_req;
    args.resp_type = GetHighResStatsRespMsg::kType;
    args.timeout = kDefaultRpcTimeout;
    args.log_flags = kLogFlags;
    auto* cidr_resp = MsgLib::SendReq(&args) ? dynamic_cast<GetHighResStatsRespMsg*>(args.resp_msg) : nullptr;
    // Not answered: nothing for this network, the next one follows.
    if (!cidr_resp) continue;
    const HighResStatsSamples& list = cidr_resp->lists[0].Get();
    by_cidr[cidr] = HighResStatsList(list.begin(), list.end());
  }
  fresh->SetReport(Figures(*resp), std::move(samples), std::move(by_cidr));
  store_->AddNode(fresh);
}

ServerReport RequestMetaDataWork::Figures(const RequestMetaDataRespMsg& resp) const {
  ServerReport report;
  report.flag = resp.node_flag;
  report.counters[0] = resp.node_figure_1;
  report.counters[1] = resp.node_figure_2;
  report.session_count = resp.session_count;
  report.disk_space_total = resp.disk_space_total;
  report.disk_space_free = resp.disk_space_free;
  report.inode_space_total = resp.inodes_total;
  report.inode_space_free = resp.inodes_free;
  return report;
}

// The flag, session count and inode totals are not set here and keep ServerReport's defaults; the
// per-target list goes into osds instead.
ServerReport RequestStorageDataWork::Figures(const RequestStorageDataRespMsg& resp) const {
  ServerReport report;
  report.counters[0] = resp.node_figure_1;
  report.counters[1] = resp.node_figure_2;
  report.disk_space_total = resp.disk_space_total;
  report.disk_space_free = resp.disk_space_free;
  report.osds.assign(resp.targets.Get().begin(), resp.targets.Get().end());
  return report;
}

// Process is defined in this source file, so both instantiations are made here for other
// translation units to link against.
template class ServerDataWork<MetaNodeEx, NodeStoreMetaEx, RequestMdsDataMsg, RequestMetaDataRespMsg>;
template class ServerDataWork<StorageNodeEx, NodeStoreStorageEx, RequestOssDataMsg, RequestStorageDataRespMsg>;
