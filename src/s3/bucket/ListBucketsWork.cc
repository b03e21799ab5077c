/*
 * Turns one list exchange with the master into the RPC's answer. Run sends the request and hands
 * each record that comes back to ToApi, which fills the API message in place. Success and failure
 * are told twice, in the result message and in the status word, so a new exit from Run has to set
 * both.
 */
#include "s3/bucket/ListBucketsWork.h"

#include "common/toolkit/Log.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "s3/bucket/BucketExchange.h"

// Both masks are constants, so the output doesn't reveal a secret's length or whether one is set
// at all.
void ListBucketsWork::ToApi(const S3BucketCfg& cfg, PaskAgent::BucketConfig* out) {
  out->set_host_name(cfg.host);
  out->set_bucket_name(cfg.bucket_name);
  // Values outside the API's leave its defaults (HTTPS, PATH, LIBS3).
  if (cfg.protocol == S3BucketCfg::kHttp) out->set_protocol(PaskAgent::BucketConfig::HTTP);
  if (cfg.uri == S3BucketCfg::kVirtualHost) out->set_uri_style(PaskAgent::BucketConfig::VIRTUAL_HOST);
  out->set_region(cfg.region);
  out->set_access_key(cfg.access);
  out->set_secret_access_key("********");
  if (cfg.type == static_cast<uint8_t>(S3LibraryType::kAws)) out->set_lib_type(PaskAgent::BucketConfig::AWS);
  out->set_token("***");
  out->set_link_num(cfg.link_num);
  out->set_tiering_num(cfg.tiering_num);
}

void ListBucketsWork::Run() {
  // The request body's lines name "Process", the name operators look for.
  LOG_AT(LogSite::Named("Process"), GENERAL, DBG, "Incoming rpc request list buckets");
  *status_ = LormErr_OK;
  NodeRef master = env_.RefMasterMgr();
  BucketAnswer answer;
  if (!master) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Failed to reference master mgr");
  } else {
    answer = SendBucketOp(*master, S3BucketInfoMsg::kOpList, 0);
    if (answer.exchange != LormErr_OK)
      LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Failed to connect to mgr master");
  }
  // Without a master nothing was sent and answer holds only its defaults, so the reference is
  // tested before the exchange code.
  if (!master || answer.exchange != LormErr_OK) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Failed to RequestBucket");
    SetResult(LormErr_InternalError, "Failed to RequestBucket.");
    *status_ = LormErr_InternalError;
    return;
  }
  // An empty list runs no pass and still answers OK, with no bucket entries.
  for (const S3BucketCfg& cfg : answer.cfgs) {
    PaskAgent::BucketInfo* info = response_->add_bucket_info();
    info->set_bucket_id(cfg.bucket_id);
    ToApi(cfg, info->mutable_bucket_config());
  }
  SetResult(LormErr_OK, "List bucket successfully.");
}
