/*
 * Sends link-table requests to the management node and turns the answers into changes of the
 * caller's records. Each request method fills a message on its stack, including a copy of the link
 * where it takes one, and passes it through Send, which returns OK only with an answer present;
 * that is why the code after a successful Send reads rpc.resp unchecked. ListLinks and
 * ListPartLinks share ListPage for paging, and UpdateStateToFailed is built from two UpdateLink
 * calls. Only Reset touches the atomics that the job's threads share.
 */
#include "s3link/BucketLinkOps.h"

#include <ctime>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "common/toolkit/Assert.h"
#include "common/toolkit/Log.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "net/rpc/RPC.h"

namespace s3link {

namespace bucket_link_ops {
namespace {

// Local time now as the run records of a link write it.
std::string RunTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = "";
  // When the conversion fails, text stays empty and the caller records an empty time. A written
  // time takes 19 characters plus the terminator, well inside the 32 bytes.
  if (localtime_r(&now, &local)) std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace
}  // namespace bucket_link_ops

// Members initialise in the order the header declares them. inode_quota_ comes after dfs_, so the
// file-system client is built from the check before it is moved away; declaring inode_quota_
// earlier would hand the client a moved-from check.
BucketLinkOps::BucketLinkOps(const ClusterMap& map, Required<DFS::InodeQuotaCheck> inode_quota, RpcClock& clock,
                             S3Store* s3_store, AwsS3ClientPool* s3_pool, Node* local_node, unsigned job_queue_capacity)
    : map_(map),
      clock_(clock),
      dfs_(std::make_shared<DFS>(map, inode_quota, clock)),
      s3_store_(s3_store),
      s3_pool_(s3_pool),
      local_node_(local_node),
      job_queue_capacity_(job_queue_capacity),
      inode_quota_(std::move(inode_quota)) {}

BucketLinkOps::~BucketLinkOps() = default;

template <typename Rpc, typename Msg>
LormErr BucketLinkOps::Send(Rpc& rpc, Msg& request) {
  LormErr result = rpc.SendWithRetry(request, NODETYPE_Mgmt, 0, false, false);
  // Turns an exchange that reports success without an answer into an error, because callers
  // dereference rpc.resp right after OK.
  if (result == LormErr_OK && !rpc.resp) return LormErr_RpcSendFailed;
  return result;
}

// The two stores are separate, so a thread running meanwhile could see the raised flag together
// with the old error. Call it while no job thread depends on either.
void BucketLinkOps::Reset() {
  keep_running_.exchange(true);
  runtime_err_.exchange(LormErr_OK);
}

LormErr BucketLinkOps::StatLink(BucketLink& link) {
  BucketLinkOpMsg request;
  request.op.op = BucketLinkOp::kStatLink;
  request.link = link;
  RPC<BucketLinkOpRespMsg> rpc(map_, BucketLinkOpRespMsg::kType, clock_);
  LormErr result = Send(rpc, request);
  if (result != LormErr_OK) return result;
  Assert(rpc.resp->links.size() == 1, "");
  // An answer without a link has nothing to read; the link is as good as
  // gone.
  if (rpc.resp->links.empty()) return LormErr_DontExist;
  // Takes the first entry by position, without comparing its id to the one asked for. The copy
  // precedes the state test, so the caller also receives a Deleted record.
  link = rpc.resp->links.begin()->second;
  return link.state == BucketLinkState::kDeleted ? LormErr_DontExist : LormErr_OK;
}

LormErr BucketLinkOps::UpdateLink(BucketLink& link, BucketLinkOp op, bool force) {
  BucketLinkOpMsg request;
  // Only the sub-operation of op is used; its main operation is replaced by kUpdateLink whatever
  // the caller passed.
  request.op = {BucketLinkOp::kUpdateLink, op.sub_op};
  request.link = link;
  if (force) request.feature_flags |= BucketLinkOpMsg::kForceUpdate;
  RPC<BucketLinkOpRespMsg> rpc(map_, BucketLinkOpRespMsg::kType, clock_);
  return Send(rpc, request);
}

LormErr BucketLinkOps::SubscribeLink(BucketLink& link, bool flag) {
  // Must precede the copy into the request, or the server would receive the old state. The
  // caller's record keeps the new state even when the request fails.
  link.subscribe_cfg.subscribe_state = SubscribeConfig::kToConfirm;
  BucketLinkOpMsg request;
  request.op.op = BucketLinkOp::kSubscribeLink;
  request.link = link;
  if (flag) request.feature_flags |= BucketLinkOpMsg::kSubscribeFlag;
  RPC<BucketLinkOpRespMsg> rpc(map_, BucketLinkOpRespMsg::kType, clock_);
  LormErr result = Send(rpc, request);
  // A failed exchange may have no answer to print, hence the fallback to the error code.
  if (result != LormErr_OK)
    LOG(S3, WARN, "Failed to subscribe bucketlink err={}", rpc.resp ? rpc.resp->ToStr() : LormErrToStr(result));
  return result;
}

LormErr BucketLinkOps::UnSubscribeLink(BucketLink& link) {
  // As in SubscribeLink, the caller's record is edited before it is copied and is not restored on
  // failure.
  link.subscribe_cfg.subscribe_state = SubscribeConfig::kUnsubscribed;
  link.subscribe_cfg.prefix.clear();
  link.subscribe_cfg.server_type = 0;
  BucketLinkOpMsg request;
  request.op.op = BucketLinkOp::kUnSubscribeLink;
  request.link = link;
  RPC<BucketLinkOpRespMsg> rpc(map_, BucketLinkOpRespMsg::kType, clock_);
  LormErr result = Send(rpc, request);
  if (result != LormErr_OK)
    LOG(S3, WARN, "Failed to unsubscribe bucketlink err={}", rpc.resp ? rpc.resp->ToStr() : LormErrToStr(result));
  return result;
}

LormErr BucketLinkOps::HistoryLink(BucketLink& link, std::deque<LinkHistory>& history, bool import) {
  BucketLinkOpMsg request;
  request.op.op = BucketLinkOp::kHistory;
  request.link = link;
  request.import_history = import;
  RPC<BucketLinkOpRespMsg> rpc(map_, BucketLinkOpRespMsg::kType, clock_);
  LormErr result = Send(rpc, request);
  if (result != LormErr_OK) return result;
  // Searched by id before anything is written, so link and history are replaced together or not at
  // all.
  auto found = rpc.resp->links.find(link.link_id);
  if (found == rpc.resp->links.end()) return LormErr_DontExist;
  link = found->second;
  history = std::move(rpc.resp->history);
  return LormErr_OK;
}

LormErr BucketLinkOps::CleanLink(BucketLink& link) {
  BucketLinkOpMsg request;
  request.op.op = BucketLinkOp::kCleanLink;
  request.link = link;
  RPC<BucketLinkOpRespMsg> rpc(map_, BucketLinkOpRespMsg::kType, clock_);
  return Send(rpc, request);
}

// The caller's record moves to the failed state before anything is sent and keeps it if an update
// fails.
LormErr BucketLinkOps::UpdateStateToFailed(BucketLink& link) {
  uint8_t target;
  if (link.state == BucketLinkState::kImporting) {
    target = BucketLinkState::kImportFailed;
  } else if (link.state == BucketLinkState::kExporting) {
    target = BucketLinkState::kExportFailed;
  } else {
    LOG(S3, ERR, "Invalid link state={}", link.state.ToStr());
    return LormErr_FatalError;
  }
  (void)link.state.ChangeTo(target, false, false);
  link.history.state = target;
  // Set before the first update because UpdateLink copies the whole link into each request.
  link.history.end_time = bucket_link_ops::RunTimeNow();
  LormErr result = UpdateLink(link, {BucketLinkOp::kUpdateLink, BucketLinkOp::kState}, false);
  if (result != LormErr_OK) {
    LOG(S3, ERR, "Failed to update bucketlink err={}", LormErrToStr(result));
    return result;
  }
  // Sent only once the state update succeeded. If this one fails, the state update already stands
  // and the caller gets the history update's error.
  result = UpdateLink(link, {BucketLinkOp::kUpdateLink, BucketLinkOp::kUpdateHistory}, false);
  if (result != LormErr_OK) {
    LOG(S3, ERR, "Failed to update bucketlink history err={}", LormErrToStr(result));
    return result;
  }
  return LormErr_OK;
}

LormErr BucketLinkOps::ListLinks(std::map<unsigned int, BucketLink>& links, unsigned int id) {
  BucketLinkOpMsg request;
  request.op.op = BucketLinkOp::kListLinks;
  request.link.link_id = id;
  RPC<BucketLinkOpRespMsg> rpc(map_, BucketLinkOpRespMsg::kType, clock_);
  LormErr result = Send(rpc, request);
  if (result != LormErr_OK) return result;
  links = std::move(rpc.resp->links);
  if (links.size() < kListPageSize) return result;
  // What counts is what the pages carried on the wire: the paged listing
  // drops Deleted links, so the map would judge a full page short, and what
  // the server's total counts (with or without Deleted links) is the
  // server's choice. A full page is the only sign that more may follow.
  std::set<unsigned int> seen;
  // The first answer is taken unfiltered, so its Deleted links count as seen too.
  for (const auto& [link_id, link] : links) seen.insert(link_id);
  // Page numbers travel as 16 bits, which also bounds the loop.
  for (unsigned int page = 2; page <= std::numeric_limits<uint16_t>::max(); ++page) {
    // ListPage requires it; the value is not used here.
    unsigned int total = 0;
    std::vector<unsigned int> carried;
    if (ListPage(links, total, page, kListPageSize, std::string(), &carried) != LormErr_OK) break;
    bool fresh = false;
    // The insert runs for every id, since |= does not short-circuit. Example: page 2 carries 8000
    // ids, 10 of them Deleted, so at most 7990 join links, yet carried.size() is 8000 and page 3
    // is asked; if that carries 120, the loop ends.
    for (unsigned int link_id : carried) fresh |= seen.insert(link_id).second;
    // A full page of links listed before says the server is not moving on
    // (one that answers its last page again past the end).
    if (carried.size() < kListPageSize || !fresh) break;
  }
  return result;
}

LormErr BucketLinkOps::ListPartLinks(std::map<unsigned int, BucketLink>& links, unsigned int& total, unsigned int page,
                                     unsigned int size, std::string key) {
  return ListPage(links, total, page, size, key, nullptr);
}

LormErr BucketLinkOps::ListPage(std::map<unsigned int, BucketLink>& links, unsigned int& total, unsigned int page,
                                unsigned int size, const std::string& key, std::vector<unsigned int>* carried) {
  BucketLinkOpMsg request;
  request.op.op = BucketLinkOp::kListPartLinks;
  request.feature_flags = BucketLinkOpMsg::kAskTotal | BucketLinkOpMsg::kWithSearchKey;
  // Page and size are cut to 16 bits without a check, so callers keep both at or below 65535;
  // 65536 would travel as 0.
  request.page_number = static_cast<uint16_t>(page);
  request.page_size = static_cast<uint16_t>(size);
  request.search_key = key;
  RPC<BucketLinkOpRespMsg> rpc(map_, BucketLinkOpRespMsg::kType, clock_);
  LormErr result = Send(rpc, request);
  if (result != LormErr_OK) return result;
  for (auto& [link_id, link] : rpc.resp->links) {
    // Recorded before the Deleted filter, so ListLinks can judge how full the page was.
    if (carried) carried->push_back(link_id);
    // emplace keeps an entry already in links, so a later page never overwrites an earlier record
    // of the same id.
    if (link.state != BucketLink::kStateDeleted) links.emplace(link_id, std::move(link));
  }
  total = rpc.resp->total;
  return result;
}

}  // namespace s3link
