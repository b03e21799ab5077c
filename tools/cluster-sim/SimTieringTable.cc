/*
 * Plays the management side of S3 tiering: it holds buckets, tierings, run records, recovery and
 * file statistics, down endpoints and directory marks, and answers the agent's requests from them.
 * The Seed and Set methods fill these maps, Install binds one handler per message type, and the
 * handlers read or change the same maps, so an added bucket shows up in the next listing. One
 * mutex covers all of it, and helpers such as Add and HoldsBuckets expect it to be held. Except in
 * S3Info, a scripted result is taken first and ends the request before any state is touched.
 */
#include "cluster-sim/SimTieringTable.h"

#include "cluster-sim/SimLinkTable.h"
#include "common/toolkit/LormErr.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/s3/DirTieringMsgs.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "net/messages/s3/TieringStatMsgs.h"

namespace sim {

void SimTieringTable::Seed(const std::vector<S3BucketCfg>& buckets, const std::vector<S3TieringCfg>& tierings) {
  std::lock_guard lock(mutex_);
  // Only buckets and tierings start afresh here; run records, statistics, down endpoints and
  // directory marks stay. When an id appears twice in the input, the later entry wins.
  buckets_.clear();
  tierings_.clear();
  for (const S3BucketCfg& bucket : buckets) buckets_[bucket.bucket_id] = bucket;
  for (const S3TieringCfg& tiering : tierings) tierings_[tiering.tid] = tiering;
}

std::map<uint32_t, S3TieringCfg> SimTieringTable::Tierings() const {
  std::lock_guard lock(mutex_);
  return tierings_;
}

std::map<uint32_t, S3BucketCfg> SimTieringTable::Buckets() const {
  std::lock_guard lock(mutex_);
  return buckets_;
}

void SimTieringTable::SetRuns(uint32_t op, uint32_t tiering_id, std::vector<TieringRecord> runs) {
  std::lock_guard lock(mutex_);
  // Replaces the whole record list of this operation and tiering; an empty vector makes the
  // statistics reply empty.
  runs_[{op, tiering_id}] = std::move(runs);
}

void SimTieringTable::SetRecoverStat(const S3TieringResyncInfo& info) {
  std::lock_guard lock(mutex_);
  recover_stats_[info.tiering_id] = info;
}

void SimTieringTable::SetFileStats(uint32_t tiering_id, SimFileStats stats) {
  std::lock_guard lock(mutex_);
  file_stats_[tiering_id] = std::move(stats);
}

void SimTieringTable::SeedProgress(const std::vector<SimTieringRun>& runs,
                                   std::map<uint32_t, SimFileStats> file_stats,
                                   const std::vector<S3TieringResyncInfo>& recover_stats) {
  std::lock_guard lock(mutex_);
  // All three maps are replaced under one lock, so a request sees either the old progress or the
  // new, not a mix.
  runs_.clear();
  // Runs are grouped by operation and tiering id and keep their input order within a group: two
  // runs with operation 1 and tiering 5 both land under {1, 5}, and a third with operation 2 under
  // {2, 5}.
  for (const SimTieringRun& run : runs) runs_[{run.op, run.run.tiering_id}].push_back(run.run);
  file_stats_ = std::move(file_stats);
  recover_stats_.clear();
  for (const S3TieringResyncInfo& info : recover_stats) recover_stats_[info.tiering_id] = info;
}

void SimTieringTable::SetShortS3Info(bool short_form) {
  std::lock_guard lock(mutex_);
  short_s3_info_ = short_form;
}

void SimTieringTable::SetDownEndpoints(uint32_t bucket_id, std::set<std::string> endpoints) {
  std::lock_guard lock(mutex_);
  // An empty set removes the entry, because the state listing names each bucket that has one, even
  // with no endpoint in it.
  if (endpoints.empty()) {
    down_endpoints_.erase(bucket_id);
  } else {
    down_endpoints_[bucket_id] = std::move(endpoints);
  }
}

void SimTieringTable::SeedDownEndpoints(std::map<uint32_t, std::set<std::string>> endpoints) {
  std::lock_guard lock(mutex_);
  // The map is taken as it is, so a bucket given with an empty set does appear in the state
  // listing.
  down_endpoints_ = std::move(endpoints);
}

void SimTieringTable::SetAddListing(int copies) {
  std::lock_guard lock(mutex_);
  // The number of times the reply to a bucket add lists the new bucket: 0 gives an empty list, 2
  // lists it twice. The bucket is stored once either way.
  add_listing_ = copies;
}

void SimTieringTable::SetDirMark(const std::string& entry_id, SimDirMark mark) {
  std::lock_guard lock(mutex_);
  marks_[entry_id] = mark;
}

std::optional<SimDirMark> SimTieringTable::DirMark(const std::string& entry_id) const {
  std::lock_guard lock(mutex_);
  auto it = marks_.find(entry_id);
  if (it == marks_.end()) return std::nullopt;
  return it->second;
}

// The handlers keep `this` and `links`, so both must live as long as the cluster can call them.
// `links` may be null, in which case the S3 information carries no link configurations.
void SimTieringTable::Install(ClusterSim& cluster, const SimLinkTable* links) {
  cluster.SetHandler(S3TieringInfoMsg::kType, [this](const SimRequest& req) { return TieringInfo(req); });
  cluster.SetHandler(S3BucketInfoMsg::kType, [this](const SimRequest& req) { return BucketInfo(req); });
  // Flush, recover and abort share one answer and differ in the response type alone; none of them
  // changes a tiering or starts a run here.
  cluster.SetHandler(S3FlushTieringCfgMsg::kType, [this](const SimRequest& req) {
    return Acknowledge(req, std::make_unique<S3FlushTieringCfgRespMsg>());
  });
  cluster.SetHandler(S3RecoverTieringMsg::kType, [this](const SimRequest& req) {
    return Acknowledge(req, std::make_unique<S3RecoverTieringRespMsg>());
  });
  cluster.SetHandler(AbortTieringMsg::kType, [this](const SimRequest& req) {
    return Acknowledge(req, std::make_unique<AbortTieringRespMsg>());
  });
  cluster.SetHandler(S3TieringStatMsg::kType, [this](const SimRequest& req) { return TieringStat(req); });
  cluster.SetHandler(ListS3TieringRecoverStatMsg::kType, [this](const SimRequest& req) { return RecoverStat(req); });
  cluster.SetHandler(GetS3InfoMsg::kType, [this, links](const SimRequest&) { return S3Info(links); });
  cluster.SetHandler(SetDirTieringMsg::kType, [this](const SimRequest& req) { return DirTiering(req); });
  cluster.SetHandler(ListTieringFileStatisticMsg::kType, [this](const SimRequest& req) { return FileStats(req); });
}

std::unique_ptr<NetMessage> SimTieringTable::Acknowledge(const SimRequest& req,
                                                         std::unique_ptr<SimpleIntMsg> resp) const {
  std::lock_guard lock(mutex_);
  // The request's content is not looked at: the result is the scripted one, or OK when none is
  // queued.
  resp->int_value = script_.Take(req.msg_type, SimResultScript::kAnyOp).value_or(LormErr_OK);
  return resp;
}

// Needs mutex_ held. A backup id of 0 means that no backup bucket is named: main 1 with backup 0
// needs bucket 1, main 1 with backup 2 needs both.
bool SimTieringTable::HoldsBuckets(const S3TieringCfg& cfg) const {
  const S3BucketInfo& b = cfg.buckets;
  return buckets_.count(b.bucket_id) && (b.backup_bucket_id == 0 || buckets_.count(b.backup_bucket_id));
}

// Needs mutex_ held. Stores a new tiering and writes its id to `id`, which is left untouched on
// failure. The checks run in a fixed order, which decides the code when several fail: id range, id
// in use, path in use, then buckets.
int32_t SimTieringTable::Add(S3TieringCfg cfg, uint32_t* id) {
  if (cfg.tid >= kMaxTieringId) return LormErr_NoSpaceLeft;
  if (cfg.tid == 0) {
    // An id of 0 asks for the smallest free one: with 1 and 3 held it becomes 2. The loop stops as
    // soon as cfg.tid is set; if it is still 0 afterwards, every id from 1 to kMaxTieringId - 1 is
    // taken.
    for (uint32_t free_id = 1; free_id < kMaxTieringId && cfg.tid == 0; ++free_id)
      if (!tierings_.count(free_id)) cfg.tid = free_id;
    if (cfg.tid == 0) return LormErr_NoSpaceLeft;
  } else if (tierings_.count(cfg.tid)) {
    return LormErr_AlreadyExist;
  }
  // A path carries one tiering at most, so the path is compared with every held one, whatever its
  // id.
  for (const auto& [held, tiering] : tierings_)
    if (tiering.path == cfg.path) return LormErr_AlreadyExist;
  if (!HoldsBuckets(cfg)) return LormErr_NoDataAvailable;
  *id = cfg.tid;
  // The id has been handed out before this, as cfg is moved from here.
  tierings_[cfg.tid] = std::move(cfg);
  return LormErr_OK;
}

std::unique_ptr<NetMessage> SimTieringTable::TieringInfo(const SimRequest& req) {
  const auto* ask = req.As<S3TieringInfoMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<S3TieringInfoRespMsg>();
  std::lock_guard lock(mutex_);
  if (auto scripted = script_.Take(req.msg_type, ask->op)) {
    resp->result = *scripted;
    return resp;
  }
  switch (ask->op) {
    case S3TieringInfoMsg::kOpAdd:
      // Add writes the chosen id straight into the reply; the flag that announces it is set on
      // success alone.
      resp->result = Add(ask->tcfg.Get(), &resp->tiering_id);
      if (resp->result == LormErr_OK) resp->feature_flags = S3TieringInfoRespMsg::kWithTieringId;
      break;
    case S3TieringInfoMsg::kOpUpdate: {
      auto held = tierings_.find(ask->tcfg.Get().tid);
      if (held == tierings_.end()) {
        resp->result = LormErr_AlreadyExist;
      } else {
        // The held record is replaced as a whole, not merged field by field.
        held->second = ask->tcfg.Get();
      }
      break;
    }
    case S3TieringInfoMsg::kOpDelete:
      resp->result = tierings_.erase(ask->tiering_id) ? LormErr_OK : LormErr_DontExist;
      break;
    case S3TieringInfoMsg::kOpList:
      resp->feature_flags = S3TieringInfoRespMsg::kWithCfgs;
      for (const auto& [id, tiering] : tierings_)
        if (ask->tiering_id == 0 || ask->tiering_id == id) resp->tiering_cfgs.push_back(tiering);
      // An unknown id is an error, but id 0 on an empty table is a successful empty list.
      if (ask->tiering_id != 0 && resp->tiering_cfgs.empty()) resp->result = LormErr_DontExist;
      break;
    default:
      resp->result = LormErr_InvalidArgument;
  }
  return resp;
}

std::unique_ptr<NetMessage> SimTieringTable::BucketInfo(const SimRequest& req) {
  const auto* ask = req.As<S3BucketInfoMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<S3BucketInfoRespMsg>();
  std::lock_guard lock(mutex_);
  if (auto scripted = script_.Take(req.msg_type, static_cast<int32_t>(ask->op))) {
    resp->result = *scripted;
    return resp;
  }
  switch (ask->op) {
    case S3BucketInfoMsg::kOpAdd: {
      S3BucketCfg cfg = ask->cfg.Get();
      // The next id is the largest held plus one, so gaps are not filled as they are for tierings:
      // with 1 and 5 held the new bucket is 6. Once 6 is deleted, the next add gets 6 again.
      cfg.bucket_id = buckets_.empty() ? 1 : buckets_.rbegin()->first + 1;
      buckets_[cfg.bucket_id] = cfg;
      resp->feature_flags = S3BucketInfoRespMsg::kWithBucketCfgs;
      for (int copy = 0; copy < add_listing_; ++copy) resp->bucket_cfgs.push_back(cfg);
      break;
    }
    case S3BucketInfoMsg::kOpDelete:
      resp->result = buckets_.erase(ask->bucket_id) ? LormErr_OK : LormErr_DontExist;
      // Bucket ids can be reused, so the endpoints go with the bucket; otherwise a later bucket
      // with this id would start with its predecessor's down endpoints.
      down_endpoints_.erase(ask->bucket_id);
      break;
    case S3BucketInfoMsg::kOpUpdate: {
      const S3BucketCfg& cfg = ask->cfg.Get();
      auto held = buckets_.find(cfg.bucket_id);
      if (held == buckets_.end()) {
        resp->result = LormErr_AlreadyExist;
      } else {
        held->second = cfg;
      }
      break;
    }
    case S3BucketInfoMsg::kOpList:
      resp->feature_flags = S3BucketInfoRespMsg::kWithBucketCfgs;
      // Unlike the tiering listing, an unknown bucket id gives an empty list with the result left
      // as it was.
      for (const auto& [id, bucket] : buckets_)
        if (ask->bucket_id == 0 || ask->bucket_id == id) resp->bucket_cfgs.push_back(bucket);
      break;
    case S3BucketInfoMsg::kOpListStates:
      resp->feature_flags = S3BucketInfoRespMsg::kWithDownNodes;
      // This walks the down endpoints, not the buckets, so a bucket without an entry is missing
      // from the reply.
      for (const auto& [id, endpoints] : down_endpoints_)
        if (ask->bucket_id == 0 || ask->bucket_id == id) resp->down_nodes[id] = endpoints;
      break;
    default:
      resp->result = LormErr_InvalidArgument;
  }
  return resp;
}

std::unique_ptr<NetMessage> SimTieringTable::TieringStat(const SimRequest& req) const {
  const auto* ask = req.As<S3TieringStatMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<S3TieringStatRespMsg>();
  std::lock_guard lock(mutex_);
  if (auto scripted = script_.Take(req.msg_type, static_cast<int32_t>(ask->op))) {
    resp->result = *scripted;
    return resp;
  }
  // The operation is part of the key, so runs set for another operation on the same tiering are
  // not found. No entry means an empty record list, not an error.
  auto runs = runs_.find({ask->op, ask->tiering_id});
  if (runs != runs_.end()) {
    // Each record is copied into an object of its own, so the reply stays valid when the runs are
    // replaced after the lock is released.
    for (const TieringRecord& run : runs->second) resp->records.push_back(std::make_shared<TieringRecord>(run));
  }
  return resp;
}

std::unique_ptr<NetMessage> SimTieringTable::RecoverStat(const SimRequest& req) const {
  const auto* ask = req.As<ListS3TieringRecoverStatMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<ListS3TieringRecoverStatRespMsg>();
  std::lock_guard lock(mutex_);
  if (auto scripted = script_.Take(req.msg_type, SimResultScript::kAnyOp)) {
    resp->result = *scripted;
    return resp;
  }
  auto stat = recover_stats_.find(ask->tiering_id);
  // Here a tiering without a held statistic is an error, in contrast to the run and file
  // statistics, which answer empty.
  if (stat == recover_stats_.end()) {
    resp->result = LormErr_DontExist;
  } else {
    resp->stat_info = stat->second;
  }
  return resp;
}

std::unique_ptr<NetMessage> SimTieringTable::S3Info(const SimLinkTable* links) const {
  auto resp = std::make_unique<GetS3InfoRespMsg>();
  // The link table is asked before the lock is taken, so mutex_ is not held during a call into
  // another object.
  if (links) resp->link_cfgs = links->S3LinkCfgs();
  std::lock_guard lock(mutex_);
  // The short form changes the flag alone; the lists below are filled in either case.
  if (short_s3_info_) resp->feature_flags = GetS3InfoRespMsg::kShortForm;
  // The ids and the configurations are parallel lists: entry i of one belongs to entry i of the
  // other, so both must be pushed together.
  for (const auto& [id, bucket] : buckets_) {
    resp->bucket_ids.push_back(id);
    resp->bucket_cfgs.push_back(bucket);
  }
  for (const auto& [id, tiering] : tierings_) {
    resp->tiering_ids.push_back(id);
    resp->tiering_cfgs.push_back(tiering);
  }
  return resp;
}

std::unique_ptr<NetMessage> SimTieringTable::DirTiering(const SimRequest& req) {
  const auto* ask = req.As<SetDirTieringMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<SetDirTieringRespMsg>();
  std::lock_guard lock(mutex_);
  if (auto scripted = script_.Take(req.msg_type, SimResultScript::kAnyOp)) {
    resp->int_value = *scripted;
    return resp;
  }
  // The reference points into the request's message, which must outlive its use below.
  const std::string& entry_id = ask->entry_info.Get().entry_id;
  // Clearing a directory that has no mark succeeds without effect; setting one overwrites an
  // earlier mark.
  if (ask->feature_flags & SetDirTieringMsg::kClear) {
    marks_.erase(entry_id);
  } else {
    marks_[entry_id] = SimDirMark{ask->tiering_id, ask->link, ask->mode};
  }
  return resp;
}

std::unique_ptr<NetMessage> SimTieringTable::FileStats(const SimRequest& req) const {
  const auto* ask = req.As<ListTieringFileStatisticMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<ListTieringFileStatisticRespMsg>();
  std::lock_guard lock(mutex_);
  if (auto scripted = script_.Take(req.msg_type, SimResultScript::kAnyOp)) {
    resp->result = *scripted;
    return resp;
  }
  // Both flags are set before the lookup, so a tiering without statistics is answered with two
  // empty lists rather than with an error.
  resp->feature_flags = ListTieringFileStatisticRespMsg::kWithLocal | ListTieringFileStatisticRespMsg::kWithS3;
  auto stats = file_stats_.find(ask->tiering_id);
  if (stats != file_stats_.end()) {
    resp->local_files.assign(stats->second.local.begin(), stats->second.local.end());
    resp->s3_files.assign(stats->second.s3.begin(), stats->second.s3.end());
  }
  return resp;
}

}  // namespace sim
