#include "s3link/receiver/S3HttpWorkProcessor.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "common/toolkit/Log.h"
#include "net/messages/s3/records/S3BucketInfo.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "net/messages/s3link/LinkKvMsgs.h"
#include "net/rpc/RPC.h"
#include "s3/S3IO.h"
#include "s3/S3Store.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/ILinkWorkLoop.h"
#include "s3link/ImportListing.h"
#include "s3link/receiver/SubscribeFileProcessor.h"

using s3link::BucketLink;

std::unique_ptr<s3link::BucketLinkOps> S3HttpWorkProcessor::MakeOps() const {
  const WorkEnv& works = *env_.works.get();
  auto ops = std::make_unique<s3link::BucketLinkOps>(works.Map(), works.inode_quota, *works.clock,
                                                     env_.s3_store.get()(), works.s3_pool, works.local_node);
  ops->SetAppHooks(works.stopping);
  return ops;
}

std::shared_ptr<s3link::ILinkWorkLoop> S3HttpWorkProcessor::GetLoop() { return env_.loop.get()(); }

bool S3HttpWorkProcessor::GetLinkMap(std::shared_ptr<const s3link::LinkSnapshot>& links) {
  // The loop's own snapshot, not a copy: an event would otherwise copy
  // every link of the cluster.
  links.reset();
  if (std::shared_ptr<s3link::ILinkWorkLoop> loop = GetLoop()) links = loop->link_snapshot();
  if (!links || links->links().empty()) {
    LOG(GENERAL, INFO, "s3link map empty, check it from mgr again.");
    std::unique_ptr<s3link::BucketLinkOps> ops = MakeOps();
    std::map<unsigned int, BucketLink> listed;
    LormErr r = ops->ListLinks(listed, 0);
    if (r != LormErr_OK) {
      LOG(GENERAL, ERR, "Failed to ListLinks , err={}", LormErrToStr(r));
      return false;
    }
    links = std::make_shared<const s3link::LinkSnapshot>(std::move(listed));
  }
  LOG(GENERAL, DBG, "linkmap size={}", links->links().size());
  return true;
}

void S3HttpWorkProcessor::SelectLinks(const s3_event_info& event, const s3link::LinkSnapshot& links,
                                      std::vector<const s3link::LinkSnapshot::Entry*>& out) {
  using Group = s3link::LinkSnapshot::Group;
  // MatchLink refuses a not-ready link first, whatever the event, with a
  // debug line: they all go to it, as before.
  out.assign(links.not_ready().begin(), links.not_ready().end());
  // Only a link of the event's source and of a prefix of its key gets as
  // far as the bucket lookup in MatchLink: a link of any other group is
  // refused before it, with nothing done, so it is left out.
  std::vector<const Group*> reached;
  for (const Group& group : links.GroupsOf(static_cast<uint32_t>(event.server_type))) {
    if (event.key.compare(0, group.prefix.size(), group.prefix) == 0) reached.push_back(&group);
  }
  // The buckets this request has not looked up yet, as the S3 store holds
  // them. A bucket the store lacks is looked up by MatchLink, whose
  // download of the S3 settings may change any other bucket not yet looked
  // up: then every such group goes to MatchLink, which judges its links
  // after the download, as before.
  S3Store* store = env_.s3_store.get()();
  std::vector<std::pair<unsigned int, S3BucketCfg>> stored;
  bool download = false;
  for (const Group* group : reached) {
    // The groups of one bucket are next to each other.
    if (bucket_cfgs_.contains(group->bucket_id) || (!stored.empty() && stored.back().first == group->bucket_id))
      continue;
    // Asked first whether the store has it, as the store notes every
    // lookup of a bucket it lacks in the log, and MatchLink's lookup will.
    S3BucketInfo wanted;
    wanted.bucket_id = group->bucket_id;
    S3BucketCfg found;
    if (store && store->CheckBucketCfgs(wanted)) found = store->GetS3BucketCfg(group->bucket_id);
    if (found.bucket_id == 0) {
      download = true;
      break;
    }
    stored.emplace_back(group->bucket_id, std::move(found));
  }
  // What MatchLink's lookup would keep for the request anyway.
  if (!download) {
    for (auto& [id, cfg] : stored) bucket_cfgs_.emplace(id, std::move(cfg));
  }
  for (const Group* group : reached) {
    auto known = bucket_cfgs_.find(group->bucket_id);
    if (known != bucket_cfgs_.end() && (!known->second || known->second->bucket_name != event.bucket)) continue;
    const size_t merged = out.size();
    out.insert(out.end(), group->links.begin(), group->links.end());
    std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(merged), out.end(),
                       [](const s3link::LinkSnapshot::Entry* a, const s3link::LinkSnapshot::Entry* b) {
                         return a->first < b->first;
                       });
  }
}

const S3BucketCfg* S3HttpWorkProcessor::FindBucketCfg(unsigned int bucket_id) {
  // One answer per bucket for the whole request: an event tests every
  // link of its bucket and prefix, and an unknown bucket must not download
  // the S3 settings once per link.
  auto known = bucket_cfgs_.find(bucket_id);
  if (known == bucket_cfgs_.end()) {
    S3Store* store = env_.s3_store.get()();
    S3BucketCfg found;
    if (store) found = store->GetS3BucketCfg(bucket_id);
    if (found.bucket_id == 0 && env_.sync_s3_info.get()() && store) {
      found = store->GetS3BucketCfg(bucket_id);
    }
    if (found.bucket_id == 0) {
      LOG(GENERAL, WARN, "not find bucketid={} cfg", bucket_id);
      bucket_cfgs_.emplace(bucket_id, std::nullopt);
      return nullptr;
    }
    known = bucket_cfgs_.emplace(bucket_id, std::move(found)).first;
  }
  return known->second ? &*known->second : nullptr;
}

bool S3HttpWorkProcessor::GetS3BucketCfg(unsigned int bucket_id, S3BucketCfg& cfg) {
  const S3BucketCfg* found = FindBucketCfg(bucket_id);
  if (found) cfg = *found;
  return found != nullptr;
}

bool S3HttpWorkProcessor::MatchLink(const s3_event_info& event, const BucketLink& link, S3BucketCfg& cfg) {
  if (!s3link::LinkSnapshot::TakesEvents(link.state)) {
    LOG(GENERAL, DBG, "s3link id={} state={} not ready ignore", link.link_id, link.state.ToStr());
    return false;
  }
  // The link's own settings first: only a link of the event's source and
  // prefix is worth a look at the bucket configuration (which may download
  // the S3 settings anew). SelectLinks leaves out what this refuses before
  // the lookup.
  if (link.subscribe_cfg.server_type != static_cast<uint32_t>(event.server_type)) return false;
  if (event.key.compare(0, link.subscribe_cfg.prefix.size(), link.subscribe_cfg.prefix) != 0) return false;
  const S3BucketCfg* found = FindBucketCfg(link.import_cfg.bucket_id);
  if (!found || event.bucket != found->bucket_name) return false;
  cfg = *found;
  return true;
}

uint8_t S3HttpWorkProcessor::CheckObject(const S3BucketCfg& cfg, const std::string& key, std::string& etag,
                                         uint64_t& size) {
  std::shared_ptr<tiering::S3IO> io =
      tiering::CreateS3IO(static_cast<S3LibraryType>(cfg.type), env_.works.get()->s3_pool);
  io->bucket_cfg = cfg;
  tiering::Context head;
  head.key = key;
  const tiering::Status status = io->HeadObject(head, false);
  if (!status.ok()) return status.code() == 0 ? tiering::Status::kNotFound : status.code();
  etag = head.etag;
  size = head.size;
  return 0;
}

LormErr S3HttpWorkProcessor::ProcessPutEvent(s3_event_info& event, const BucketLink& link, S3BucketCfg& cfg) {
  const std::string path = link.root_dir + "/" + event.key;
  tiering::ObjectMeta object;
  object.key = event.key;
  object.size = event.size;
  std::unique_ptr<s3link::BucketLinkOps> ops = MakeOps();
  s3link::subscribe::FileProcessor processor(ops->dfs().get(), &link, env_.works->inode_quota);
  std::string etag;
  uint64_t size = 0;
  const uint8_t status = CheckObject(cfg, event.key, etag, size);
  // Gone again before its file could be made: nothing is left to follow.
  if (status == tiering::Status::kNotFound) return LormErr_OK;
  if (status != 0) return LormErr_InternalError;
  // The file carries the bucket's own figures, not the notification's.
  object.size = size;
  object.etag = etag;
  const uint8_t load_type = link.import_cfg.load_type;
  object.async_data = load_type == s3link::importing::kLoadMetaData || load_type == s3link::importing::kLoadDataAsync;
  LormErr result = processor.CreateOne(object, true);
  if (result == LormErr_AlreadyExist) {
    if (!link.subject_to_s3) {
      LOG(GENERAL, INFO, "Ignore to create file={} linkid={} already exist", event.key, link.link_id);
    } else {
      DFS::DirInfo located;
      result = ops->dfs()->Locate(path, located);
      if (result != LormErr_OK) {
        LOG(GENERAL, ERR, "Failed to locate file {} res {}", event.key, LormErrToStr(result));
        return result;
      }
      RefreshEtagMsg request;
      request.entry_info.ref = &located.entry;
      request.etag = object.etag;
      request.file_size = static_cast<int64_t>(std::numeric_limits<uint64_t>::max());
      request.full_path = path;
      request.feature_flags = RefreshEtagMsg::kWithFullPath;
      request.msg_flags |= NetMessage::kMsgFlagMirrorTrailer;
      RPC<RefreshEtagRespMsg> rpc(ops->cluster_map(), RefreshEtagRespMsg::kType, ops->clock());
      result = rpc.SendWithRetry(request, NODETYPE_Meta, located.owner, located.entry.IsMirrored(), false);
      if (result == LormErr_OK && !rpc.resp) result = LormErr_RpcSendFailed;
      if (result == LormErr_OK) result = static_cast<LormErr>(rpc.resp->result);
      if (result != LormErr_OK) {
        LOG(GENERAL, WARN, "Failed to reflush etag key={} eid={} err={}", event.key, located.entry.entry_id,
            LormErrToStr(result));
      }
    }
  }
  if (result == LormErr_OK) {
    LOG(GENERAL, INFO, "Success to create file file_name={} file_size={} etag={} linkid={}", object.key, object.size,
        object.etag, link.link_id);
  } else if (result == LormErr_AlreadyExist || result == LormErr_NotSupported) {
    LOG(GENERAL, DBG, "Treat err={} as ok file={} linkid={}", LormErrToStr(result), event.key, link.link_id);
    result = LormErr_AlreadyExist;
  }
  return result;
}

LormErr S3HttpWorkProcessor::ProcessDeleteEvent(s3_event_info& event, const BucketLink& link, S3BucketCfg&) {
  tiering::ObjectMeta object;
  object.key = event.key;
  object.size = event.size;
  std::unique_ptr<s3link::BucketLinkOps> ops = MakeOps();
  s3link::subscribe::FileProcessor processor(ops->dfs().get(), &link, env_.works->inode_quota);
  const LormErr result = processor.DeleteOne(object);
  if (result == LormErr_OK) {
    LOG(GENERAL, DBG, "Successed to delete file={} linkid={}", event.key, link.link_id);
  } else if (result == LormErr_DontExist || result == LormErr_NotSupported) {
    LOG(GENERAL, DBG, "Treat err={} as ok file={} linkid={}", LormErrToStr(result), event.key, link.link_id);
  }
  return result;
}

LormErr S3HttpWorkProcessor::ProcessTestEvent(s3_event_info& event) {
  LOG(GENERAL, INFO, "Received a test event, bucketname:{}, object_name:{}, server_type:{} will set confirmed.",
      event.bucket, event.key, static_cast<uint32_t>(event.server_type));
  const LormErr r = ConfirmS3SubscribeToMgr(event.bucket, event.key, event.server_type);
  if (r == LormErr_OK) return LormErr_OK;
  LOG(GENERAL, ERR, "Failed to set bucketlink bucketname={} confirmed. res={}", event.bucket, LormErrToStr(r));
  return LormErr_TryAgain;
}

LormErr S3HttpWorkProcessor::ConfirmS3SubscribeToMgr(const std::string& bucket, const std::string& object,
                                                     s3link::S3ServerType type) {
  const WorkEnv& works = *env_.works.get();
  if (!works.RefMasterMgr()) {
    LOG(GENERAL, WARN, "Failed to reference master mgr.");
    return LormErr_InternalError;
  }
  s3link::BucketLinkOpMsg request;
  request.op.op = s3link::BucketLinkOp::kSubscribeLink;
  request.op.sub_op = 0;
  s3link::SubscribeConfig& sub = request.link.subscribe_cfg;
  sub.subscribe_state = s3link::SubscribeConfig::kSubscribed;
  sub.server_type = static_cast<uint8_t>(type);
  sub.confirm_bucket = bucket;
  sub.confirm_object = object;
  RPC<s3link::BucketLinkOpRespMsg> rpc(works.Map(), s3link::BucketLinkOpRespMsg::kType, *works.clock);
  LormErr r = rpc.SendWithRetry(request, NODETYPE_Mgmt, 0, false, false);
  if (r == LormErr_OK && !rpc.resp) r = LormErr_RpcSendFailed;
  if (r == LormErr_OK || r == LormErr_DontExist) {
    LOG(GENERAL, INFO, "bucketname={} objectname={} subscribe is confirmed.", bucket, object);
    return LormErr_OK;
  }
  LOG(S3, WARN, "Failed to subscribe bucketlink err={}", rpc.resp ? rpc.resp->ToStr() : LormErrToStr(r));
  return r;
}
