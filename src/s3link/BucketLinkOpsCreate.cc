// BucketLinkOps: creation and deletion of links, with the marks of the
// link root at its owner metadata node. The marks are what the metadata
// servers read to treat the directory as a link root: the root's entry in
// its parent carries the link id (SetDentryMsg) and the directory itself
// carries it as its tiering mark (SetDirTieringMsg). Id 0 clears a mark;
// the directory's mark is cleared by the request's clear flag, without which
// the server would record link 0 as the mark.
#include <map>
#include <string>
#include <utility>

#include "clustermap/StripePattern.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nschange/SetDirPatternMsg.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/s3/DirTieringMsgs.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "net/rpc/RPC.h"
#include "s3link/BucketLinkOps.h"

namespace s3link {

namespace {

// One request to the owner of `target` (a metadata node, or the mirror
// group its entry names), with the retries of the request layer.
template <typename Resp, typename Msg>
LormErr SendToLinkRootOwner(const ClusterMap& map, RpcClock& clock, Msg& msg, const DFS::DirInfo& target) {
  RPC<Resp> rpc(map, Resp::kType, clock);
  return rpc.SendWithRetry(msg, NODETYPE_Meta, target.owner, target.entry.IsMirrored(), false);
}

// One link-table request to the master; an answer that did not arrive
// is a failed exchange.
LormErr SendLinkTableOp(RPC<BucketLinkOpRespMsg>& rpc, BucketLinkOpMsg& request) {
  LormErr result = rpc.SendWithRetry(request, NODETYPE_Mgmt, 0, false, false);
  if (result == LormErr_OK && !rpc.resp) return LormErr_RpcSendFailed;
  return result;
}

// Sets (or with id 0 clears) both marks of the link root `root`, located
// as `dir`: first the entry in its parent, then the directory.
LormErr MarkLinkRoot(const ClusterMap& map, RpcClock& clock, DFS& dfs, const Path& root, const DFS::DirInfo& dir,
                     uint32_t link_id) {
  DFS::DirInfo parent;
  LormErr err = dfs.Locate(root.dirname().pathStr(), parent);
  if (err != LormErr_OK) return err;
  SetDentryMsg dentry;
  dentry.entry_info.ref = &parent.entry;
  dentry.name = root.back();
  dentry.link_id = link_id;
  err = SendToLinkRootOwner<SetDentryRespMsg>(map, clock, dentry, parent);
  if (err != LormErr_OK) {
    LOG(S3, WARN, "Failed to set dentry of linkroot={} linkid={} err={}", root.pathStr(), link_id, LormErrToStr(err));
    return err;
  }
  SetDirTieringMsg mark;
  mark.tiering_id = 0;
  mark.link = link_id;
  mark.mode = SetDirTieringMsg::kModeDefault;
  if (link_id == 0) mark.feature_flags |= SetDirTieringMsg::kClear;
  mark.entry_info.ref = &dir.entry;
  err = SendToLinkRootOwner<SetDirTieringRespMsg>(map, clock, mark, dir);
  if (err != LormErr_OK)
    LOG(S3, WARN, "Failed to set dir mark of linkroot={} linkid={} err={}", root.pathStr(), link_id, LormErrToStr(err));
  return err;
}

}  // namespace

std::pair<LormErr, uint32_t> BucketLinkOps::CreateLink(BucketLink& link) {
  // "" and "/" both normalise to the empty path: the root of the file
  // system can never be a link root.
  const Path root(link.root_dir);
  if (root.pathStr().empty()) {
    LOG(S3, ERR, "root dir cant be link dir");
    return {LormErr_InvalidArgument, 0};
  }
  DFS::DirInfo dir;
  LormErr err = dfs_->Locate(link.root_dir, dir);
  if (err != LormErr_OK) return {err, 0};
  // Entries already there would sit in the link without objects of their
  // own in the bucket.
  if (!dfs_->CheckPathIsEmpty(dir)) {
    LOG(S3, ERR, "Cant create link on nonempty dir");
    return {LormErr_NotEmpty, 0};
  }
  err = SetStripSize(link);
  if (err != LormErr_OK) return {err, 0};

  BucketLinkOpMsg request;
  request.op.op = BucketLinkOp::kCreateLink;
  request.link = link;
  RPC<BucketLinkOpRespMsg> rpc(map_, BucketLinkOpRespMsg::kType, clock_);
  err = SendLinkTableOp(rpc, request);
  if (err != LormErr_OK) return {err, 0};
  const uint32_t id = rpc.resp->link_id;
  // Marking with id 0 would clear the directory's marks instead; which link
  // the server made (if any) cannot be learnt from such an answer.
  if (id == 0) {
    LOG(S3, ERR, "Failed to create link, server answered link id 0 link={}", link.ToStr());
    return {LormErr_InternalError, 0};
  }

  err = MarkLinkRoot(map_, clock_, *dfs_, root, dir, id);
  if (err == LormErr_OK) return {LormErr_OK, id};
  // The caller learns no id from a failure: a link left at the server
  // would be an orphan nobody can name. Deleting it also clears a mark
  // already set.
  BucketLink created;
  created.link_id = id;
  const LormErr undone = DeleteLink(created, true);
  if (undone != LormErr_OK)
    LOG(S3, ERR, "Failed to delete link={} after its creation failed err={}", id, LormErrToStr(undone));
  return {err, 0};
}

LormErr BucketLinkOps::SetStripSize(BucketLink& link) {
  DFS::DirInfo dir;
  LormErr err = dfs_->Locate(link.root_dir, dir);
  if (err != LormErr_OK) return err;
  GetEntryInfoMsg ask;
  ask.feature_flags = GetEntryInfoMsg::kEntryDisplay;
  ask.entry_info.ref = &dir.entry;
  RPC<GetEntryInfoRespMsg> info(map_, GetEntryInfoRespMsg::kType, clock_);
  err = info.SendWithRetry(ask, NODETYPE_Meta, dir.owner, dir.entry.IsMirrored(), false);
  if (err != LormErr_OK) return err;
  if (!info.resp || !info.resp->pattern.own) {
    LOG(S3, WARN, "Failed to get stripe pattern of linkroot={}", link.root_dir);
    return LormErr_InternalError;
  }
  StripePattern& pattern = *info.resp->pattern.own;
  const uint32_t old_chunk = pattern.chunk_size();
  if (old_chunk >= kMinLinkChunkSize) return LormErr_OK;
  pattern.set_chunk_size(kRaisedLinkChunkSize);
  SetDirPatternMsg set;
  set.entry_info.ref = &dir.entry;
  set.pattern.ref = &pattern;
  err = SendToLinkRootOwner<SetDirPatternRespMsg>(map_, clock_, set, dir);
  if (err == LormErr_OK)
    LOG(S3, INFO, "Set linkroot={} old_strip={} new_strip={}", link.root_dir, old_chunk, kRaisedLinkChunkSize);
  return err;
}

LormErr BucketLinkOps::DeleteLink(BucketLink& link, bool force) {
  std::map<unsigned int, BucketLink> links;
  LormErr err = ListLinks(links, link.link_id);
  if (err != LormErr_OK) return err;
  auto listed = links.find(link.link_id);
  if (listed == links.end()) return LormErr_DontExist;
  link.root_dir = listed->second.root_dir;

  BucketLinkOpMsg request;
  request.op.op = BucketLinkOp::kDeleteLink;
  request.link = link;
  if (force) request.feature_flags |= BucketLinkOpMsg::kForceDelete;
  RPC<BucketLinkOpRespMsg> rpc(map_, BucketLinkOpRespMsg::kType, clock_);
  err = SendLinkTableOp(rpc, request);
  if (err != LormErr_OK) return err;

  // The link is gone at the server; what is left is the directory's marks.
  DFS::DirInfo dir;
  err = dfs_->Locate(link.root_dir, dir);
  if (err == LormErr_DontExist) return LormErr_OK;
  if (err != LormErr_OK) return err;
  // Files still there came with the link: the marks stay with them, and
  // the metadata servers go on treating the directory as a link root.
  if (!dfs_->CheckPathIsEmpty(dir)) return LormErr_OK;
  return MarkLinkRoot(map_, clock_, *dfs_, Path(link.root_dir), dir, 0);
}

}  // namespace s3link
