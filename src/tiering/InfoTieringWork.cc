/*
 * Fetches run records from the master and converts them for the API in two separate stages. Run
 * only moves the records into the caller's list; SetTieringRunAnswer later turns one record at a
 * time into its answer, using the helpers for status and time.
 */
#include "tiering/InfoTieringWork.h"

#include <ctime>

#include "common/toolkit/Log.h"
#include "net/messages/s3/DirTieringMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

namespace info_tiering_work {
namespace {

// Uses localtime_r, which fills a local buffer, because localtime shares one buffer between
// threads. With the zone set to UTC, 0 gives "1970-01-01 00:00:00".
std::string LocalTime(int64_t seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&at, &local)) return {};
  char text[64];
  const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

PaskAgent::TieringRecord::Status StatusOf(uint8_t status) {
  switch (status) {
    case TieringRecord::kRunning:
      return PaskAgent::TieringRecord::kRunning;
    case TieringRecord::kWaiting:
      return PaskAgent::TieringRecord::kWait;
    case TieringRecord::kAborted:
      return PaskAgent::TieringRecord::kAbort;
    case TieringRecord::kFailed:
      return PaskAgent::TieringRecord::kFailed;
    default:
      // A status this agent does not know is shown as a run that is over.
      return PaskAgent::TieringRecord::kFinished;
  }
}

}  // namespace
}  // namespace info_tiering_work

void InfoTieringWork::Run() {
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG_AT(LogSite::Named("Process"), S3, WARN, "Failed to reference master mgr");
    *err_ = LormErr_InternalError;
    return;
  }
  S3TieringStatMsg msg;
  msg.op = op_;
  msg.tiering_id = tiering_id_;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &msg, S3TieringStatRespMsg::kType, kDefaultRpcTimeout);
  // Not const, unlike a reply that is only read, because the records are moved out of it below.
  auto* resp = dynamic_cast<S3TieringStatRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !resp) {
    LOG_AT(LogSite::Named("Process"), S3, WARN, "Failed to connect to mgr master");
    *err_ = LormErr_RpcSendFailed;
    return;
  }
  *err_ = static_cast<LormErr>(resp->result);
  // On any other result the caller's list is left untouched.
  if (resp->result == LormErr_OK) *runs_ = std::move(resp->records);
}

// Empties the list so that an error code never comes with records.
void InfoTieringWork::AnswerException() {
  runs_->clear();
  *err_ = LormErr_InternalError;
}

uint32_t TieringStatOpOf(int request_op) {
  return request_op == PaskAgent::InfoTieringRequest::GET_CURRENT ? S3TieringStatMsg::kOpCurrent
                                                                  : S3TieringStatMsg::kOpHistory;
}

void SetTieringRunAnswer(const TieringRecord& run, PaskAgent::TieringRecord* answer) {
  answer->set_tiering_id(run.tiering_id);
  answer->set_status(info_tiering_work::StatusOf(run.status));
  answer->set_start_time(info_tiering_work::LocalTime(run.start_time));
  // A running run has no end yet, so its end_time is not converted.
  answer->set_end_time(run.status == TieringRecord::kRunning ? std::string("--")
                                                             : info_tiering_work::LocalTime(run.end_time));
  answer->set_total(run.total);
  answer->set_success(run.success);
  answer->set_failed(run.failed);
  answer->set_noent(run.noent);
  answer->set_beused(run.beused);
}
