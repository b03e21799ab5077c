/*
 * Answers a list request either with the configurations or with file counts per size level. The
 * configurations are requested first in both cases, and a failure there ends the request. The
 * counts are gathered in passes over the metadata group masters: answered_ remembers which nodes
 * are done, retry_ tells whether another pass is due, and retry_count_ limits the failures of the
 * whole request. The sums grow across passes, so a node must be added only once.
 */
#include "tiering/ListTieringWork.h"

#include <vector>

#include "common/toolkit/Log.h"
#include "common/toolkit/NodeType.h"
#include "common/toolkit/UnitTools.h"
#include "net/messages/s3/TieringStatMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/sync/NodesTk.h"
#include "tiering/TieringListing.h"

void ListTieringWork::Run() {
  LOG_AT(LogSite::Named("Process"), GENERAL, DBG, "Incoming rpc request list tiering, id={}", fields_.tiering_id);
  cfg_.tid = fields_.tiering_id;
  std::list<S3TieringCfg> cfgs;
  // Also needed for the level view, which does not show cfgs but stops here when the listing
  // fails.
  if (!TieringListing(env_).RequestTiering(cfg_, cfgs, result_)) return;
  if (fields_.show_level) {
    std::list<TieringFileStatisticCfg> local;
    std::list<TieringFileStatisticCfg> s3;
    const bool complete = ListTieringFileStatistic(local, s3);
    // What was gathered before a failure is still shown, under the failure.
    SetTieringShowLevelResponse(local, s3);
    // ListTieringFileStatistic has already set the failure as the answer, which the success below
    // must not replace.
    if (!complete) return;
  } else {
    SetListTieringResponse(cfgs);
  }
  LOG_AT(LogSite::Named("Process"), S3, INFO, "List tiering successfully");
  SetResult(LormErr_OK, "List tiering successfully.");
}

// Clears both lists, since either may have been filled, and leaves the result alone.
void ListTieringWork::ClearPartialAnswer() {
  response_->clear_tiering_info();
  response_->clear_tiering_level_info();
}

void ListTieringWork::SetListTieringResponse(const std::list<S3TieringCfg>& cfgs) {
  for (const S3TieringCfg& cfg : cfgs) {
    PaskAgent::TieringInfo* info = response_->add_tiering_info();
    info->set_tiering_id(cfg.tid);
    info->set_entry_id(cfg.eid);
    info->set_state(cfg.buckets.StateStr());
    PaskAgent::TieringBasicInfo* basic = info->mutable_tiering_basic_info();
    basic->set_path(cfg.path);
    basic->set_bucket_id(cfg.buckets.bucket_id);
    basic->set_backup_bucket_id(cfg.buckets.backup_bucket_id);
    basic->set_cold_time(static_cast<uint64_t>(cfg.cold));
    basic->set_flush_timer(cfg.timer);
    if (fields_.show_policy) info->set_policy(cfg.policy);
    info->set_put_thread_num(cfg.nr_threads_s3_put);
    info->set_scan_thread_num(cfg.nr_threads_s3_scan);
  }
}

void ListTieringWork::Refuse(LormErr code, const std::string& text, const std::string& log, LogSite site) {
  LOG_AT(site, S3, WARN, "{}", log);
  SetResult(code, text);
}

// Counts one failure and asks for another pass if the limit allows it. The count is shared by the
// node fetch, the group fetch and the single nodes, so two unreachable nodes in one pass use up
// two retries.
bool ListTieringWork::RetryAfterFailure() {
  ++retry_count_;
  // A stopping agent ends the request instead of waiting out the passes.
  if (retry_count_ > kMaxRetries || env_.IsStopping()) return false;
  retry_ = true;
  return true;
}

bool ListTieringWork::ListTieringFileStatistic(std::list<TieringFileStatisticCfg>& local,
                                               std::list<TieringFileStatisticCfg>& s3) {
  // Each pass either ends the request or follows a counted failure, so
  // there are at most kMaxRetries + 1 of them.
  for (;;) {
    if (retry_) {
      // Reset before the pass starts, so that at its end the flag speaks only of failures in this
      // pass.
      retry_ = false;
      env_.clock->SleepSeconds(1);
    }
    // A missing master ends the request at once; only the fetches and the node requests are
    // retried.
    NodeRef master = env_.RefMasterMgr();
    if (!master) {
      Refuse(LormErr_InternalError, "Faield to list tiering for ref mgr error.",
             "Failed to ref master mgr for list tiering");
      return false;
    }
    std::vector<std::shared_ptr<Node>> nodes;
    // Nodes and groups are fetched anew in each pass, so a retry follows a change of masters
    // instead of asking a stale list.
    if (NodesTk::FetchNodes(*master, NODETYPE_Meta, nodes, false, nullptr, nullptr) != LormErr_OK) {
      if (RetryAfterFailure()) continue;
      Refuse(LormErr_InternalError, "Failed to fetch node for list tiering.", "Failed to fetch node for list tiering");
      return false;
    }
    std::list<uint16_t> groups;
    std::list<uint16_t> masters;
    std::list<uint16_t> slaves;
    if (!NodesTk::FetchGroups(*master, NODETYPE_Meta, &groups, &masters, &slaves, false)) {
      if (RetryAfterFailure()) continue;
      Refuse(LormErr_InternalError, "Failed to fetch group for list tiering.",
             "Failed to fetch group for list tiering");
      return false;
    }
    if (env_.local_node) NodesTk::ApplyLocalNicCapsToList(*env_.local_node, nodes);
    // Only the masters of the mirror groups are asked; without groups no
    // node is.
    const std::set<uint32_t> group_masters(masters.begin(), masters.end());
    for (const std::shared_ptr<Node>& node : nodes) {
      // Skipping answered nodes keeps the sums right: a node holding 10 files that was asked again
      // in a second pass would count as 20.
      if (!group_masters.count(node->num_id) || answered_.count(node->num_id)) continue;
      if (ListTieringFileStatisticFromMds(*node, local, s3)) {
        answered_.insert(node->num_id);
      } else if (!retry_) {
        Refuse(LormErr_InternalError, "Failed to list tiering statistic and reach max retry times",
               "Failed to list tiering statistic and reach max retry times");
        return false;
      }
    }
    // No failure is pending, so every group master found among the fetched nodes has answered.
    if (!retry_) return true;
  }
}

// True means that the node is finished with, even if it refused to count; false means that the
// exchange failed and the node may be asked again. Sums are touched only after a good answer, so a
// failed attempt leaves nothing behind that a retry would count twice.
bool ListTieringWork::ListTieringFileStatisticFromMds(Node& node, std::list<TieringFileStatisticCfg>& local,
                                                      std::list<TieringFileStatisticCfg>& s3) {
  ListTieringFileStatisticMsg msg;
  msg.tiering_id = cfg_.tid;
  MsgLib::RpcCtx ctx =
      MsgLib::SendReq(node, &msg, ListTieringFileStatisticRespMsg::kType, kDefaultRpcTimeout);
  const auto* resp = dynamic_cast<const ListTieringFileStatisticRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !resp) {
    // The return value is not needed, because the caller looks at retry_.
    RetryAfterFailure();
    return false;
  }
  // A node that cannot count answers once and adds nothing.
  if (resp->result != LormErr_OK) return true;
  SumTieringFileStatistic(local, resp->local_files);
  SumTieringFileStatistic(s3, resp->s3_files);
  return true;
}

// Merges by tiering id and file size. If the sum holds 10 files for id 1 and size 4096, an entry
// of 5 for the same pair makes it 15, while one for size 8192 is appended. The cold time stays
// that of the first entry seen for the pair.
void ListTieringWork::SumTieringFileStatistic(std::list<TieringFileStatisticCfg>& into,
                                              const std::list<TieringFileStatisticCfg>& from) {
  for (const TieringFileStatisticCfg& entry : from) {
    bool matched = false;
    for (TieringFileStatisticCfg& held : into) {
      if (held.tiering_id != entry.tiering_id || held.file_size != entry.file_size) continue;
      held.file_num += entry.file_num;
      matched = true;
    }
    if (!matched) into.push_back(entry);
  }
}

// Builds one row per level of the local list and looks up the S3 count with the same id and size.
void ListTieringWork::SetTieringShowLevelResponse(const std::list<TieringFileStatisticCfg>& local,
                                                  const std::list<TieringFileStatisticCfg>& s3) {
  for (const TieringFileStatisticCfg& level : local) {
    PaskAgent::TieringLevelInfo* info = response_->add_tiering_level_info();
    info->set_tiering_id(level.tiering_id);
    // Size 0 is shown as "default" instead of as a number.
    info->set_file_size(level.file_size == 0 ? std::string("default")
                                             : UnitTools::Int64ToHumanStr(static_cast<int64_t>(level.file_size)));
    info->set_cold_time(level.cold_time);
    info->set_local_file_num(level.file_num);
    // Stays 0 when the S3 list has no such level.
    uint64_t in_s3 = 0;
    for (const TieringFileStatisticCfg& other : s3) {
      if (other.tiering_id != level.tiering_id || other.file_size != level.file_size) continue;
      in_s3 = other.file_num;
      // The first match is enough, since the summing keeps one entry per id and size.
      break;
    }
    info->set_s3_file_num(in_s3);
  }
}
