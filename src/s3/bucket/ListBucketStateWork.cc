/*
 * Asks the master management node which bucket endpoints are down and copies them into the
 * response. The outcome is reported twice, in the status word and in the response's result, and a
 * failure sets both.
 */
#include "s3/bucket/ListBucketStateWork.h"

#include "common/toolkit/Log.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "s3/bucket/BucketExchange.h"

void ListBucketStateWork::Run() {
  // The request body's lines name "Process", the name operators look for.
  LOG_AT(LogSite::Named("Process"), GENERAL, DBG, "Incoming rpc request list bucket state");
  *status_ = LormErr_OK;
  NodeRef master = env_.RefMasterMgr();
  BucketAnswer answer;
  if (!master) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Failed to reference master mgr");
  } else {
    answer = SendBucketOp(*master, S3BucketInfoMsg::kOpListStates, bucket_id_);
    if (answer.exchange != LormErr_OK)
      LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Failed to connect to mgr master");
  }
  // The master is tested again because an answer that was never filled still has exchange OK and
  // would pass for an empty list of down endpoints.
  if (!master || answer.exchange != LormErr_OK) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Failed to RequestBucketState");
    SetResult(LormErr_InternalError, "Failed to RequestBucketState.");
    *status_ = LormErr_InternalError;
    return;
  }
  // The map and its sets iterate in ascending order.
  for (const auto& [id, endpoints] : answer.down) {
    // Entries are added only after the failure return above, so a failed request gets none from
    // here.
    PaskAgent::BucketState* state = response_->add_bucket_state();
    state->set_bucket_id(id);
    for (const std::string& endpoint : endpoints) state->add_down_node_ip(endpoint);
  }
  SetResult(LormErr_OK, "List bucket state successfully.");
}
