/*
 * Takes one bucket-link request from its log line to the work's own step. The run is a chain of
 * early returns, and each exit before the step needs an answer already written, by the frame
 * itself or by the hook that returned true. The hooks supply what differs between the works.
 */
#include "s3link/LinkWork.h"

#include <list>

#include "common/toolkit/Assert.h"
#include "common/toolkit/Log.h"
#include "nodes/Node.h"
#include "nodes/sync/NodesTk.h"
#include "s3/S3Store.h"

namespace s3link {

void LinkWork::Answer(PaskAgent::ResMes* result, LormErr code, const std::string& text) {
  result->set_error_code(static_cast<uint32_t>(code));
  result->set_result(text);
}

void LinkWork::FailS3(LormErr code, const std::string& text, const std::string& log, LogSite site) {
  LOG_AT(site, S3, WARN, "{}", log);
  SetResult(code, text);
}

void LinkWork::Run() {
  LogIncoming();
  NodeRef master = env_.RefMasterMgr();
  if (Refused()) return;
  if (!master) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "{}", texts_.no_master_log);
    SetResult(LormErr_InternalError, texts_.no_master_result);
    return;
  }
  if (RefusedWithMaster()) return;
  std::list<uint32_t> bucket_ids;
  std::list<S3BucketCfg> buckets;
  std::list<uint32_t> tiering_ids;
  std::list<S3TieringCfg> tierings;
  std::list<S3LinkCfg> links;
  // Only a starting value: the download gets the address of this variable and may change it, so
  // the sync into the store must be given the same variable.
  S3InfoForm form = S3InfoForm::kFull;
  // Not quiet: the request layer's own lines say why a download failed.
  if (!NodesTk::FetchS3Info(*master, bucket_ids, buckets, tiering_ids, tierings, links, false, &form)) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Failed to fetch s3 info from {}", master->ToStr());
    SetResult(LormErr_InternalError, texts_.fetch_failed_result);
    return;
  }
  S3Store store;
  store.SyncS3InfoFromList(bucket_ids, buckets, tiering_ids, tierings, links, form);
  Assert(env_.s3_pool != nullptr, "");
  // The ops object keeps to the run's stack store by address, so the store has to be declared
  // before it and neither may be used after the step.
  BucketLinkOps ops(env_.Map(), env_.inode_quota, *env_.clock, &store, env_.s3_pool, env_.local_node);
  Step(ops);
}

}  // namespace s3link
