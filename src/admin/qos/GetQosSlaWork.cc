/*
 * Asks the master management node for measured rates and copies them record by record into the
 * protobuf response. Run points result_ at the response's result, then GetPerformance loops over
 * lookup, exchange and pause until it has an answer or runs out of attempts. The outcome travels
 * inside the response, so the caller's error code is set to OK on both the normal path and the
 * exception path.
 */
#include "admin/qos/GetQosSlaWork.h"

#include "common/toolkit/Log.h"
#include "namespace/ManageHelper.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/stats/SlaMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

namespace {

// The total of a read and a write rate: their sum once either is known,
// else the node's own total.
uint64_t Total(uint64_t read, uint64_t write, uint64_t total) { return read != 0 || write != 0 ? read + write : total; }

}  // namespace

GetQosSlaWork::GetQosSlaWork(LormErr* err, SynchronizedCounter* counter, const WorkEnv& env,
                             PaskAgent::GetQosSlaResponse* response, bool use_absolute_path, std::string path,
                             bool all_paths)
    : QosWork(err, counter, env),
      response_(response),
      use_absolute_path_(use_absolute_path),
      path_(std::move(path)),
      all_paths_(all_paths) {}

void GetQosSlaWork::Run() {
  LOG(GENERAL, DBG, "Incoming rpc request get qos sla");
  // GetPerformance writes its texts through result_, which is null until this line, so the order
  // of these two steps matters.
  result_ = response_->mutable_result();
  result_->set_error_code(static_cast<uint32_t>(GetPerformance()));
  *err_ = LormErr_OK;
}

// Used when Run throws. It fetches the result from response_ again instead of using result_, so it
// works even if the exception came before Run had set that pointer.
void GetQosSlaWork::Answer(LormErr code, const std::string& text) {
  response_->mutable_result()->set_error_code(static_cast<uint32_t>(code));
  response_->mutable_result()->set_result(text);
  *err_ = LormErr_OK;
}

LormErr GetQosSlaWork::GetPerformance() {
  // The counter moves only on a failed exchange. A missing master or a path that does not resolve
  // returns at once and is not retried.
  for (int attempts = 0;;) {
    NodeRef master = env_.RefMasterMgr();
    if (!master) {
      LOG(GENERAL, WARN, "Failed to ref mgr");
      result_->set_result("Failed to ref mgr");
      return LormErr_RpcSendFailed;
    }
    GetSlaDataMsg request;
    if (all_paths_) {
      request.feature_flags |= GetSlaDataMsg::kAllDirs;
    } else {
      EntryInfo entry;
      if (!ManageHelper::GetEntryInfo(env_, path_, use_absolute_path_, entry)) {
        LOG(GENERAL, WARN, "Failed to get entry info. path={}, err={}", path_, LormErrToStr(LormErr_RpcSendFailed));
        result_->set_result("Failed to get entry info from path.");
        return LormErr_RpcSendFailed;
      }
      request.entry_id = entry.entry_id;
    }
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, GetSlaDataRespMsg::kType, kDefaultRpcTimeout);
    auto* answer = dynamic_cast<GetSlaDataRespMsg*>(ctx.resp_msg);
    if (ctx.err == LormErr_OK && answer) {
      // The node's own refusal code is passed on unchanged, and no entry has been added to the
      // response at that point.
      if (answer->result != LormErr_OK) {
        LOG(GENERAL, INFO, "Failed to get sla info, please check qos path");
        result_->set_result("Failed to get sla info, plz check qos path.");
        return static_cast<LormErr>(answer->result);
      }
      for (const QosSlaRecord& record : answer->records) {
        PaskAgent::QosSla* sla = response_->add_qos_sla();
        sla->set_path(record.path);
        sla->set_entry_info(record.entry_info);
        PaskAgent::QosSlaValue* value = sla->mutable_value();
        value->set_read_bytes_ps(record.read_bytes_ps);
        value->set_write_bytes_ps(record.write_bytes_ps);
        // With read 0, write 30 and a reported total of 50 this gives 30; with read and write both
        // 0 it gives 50.
        value->set_total_bytes_ps(Total(record.read_bytes_ps, record.write_bytes_ps, record.total_bytes_ps));
        value->set_read_times_ps(record.read_times_ps);
        value->set_write_times_ps(record.write_times_ps);
        value->set_total_times_ps(Total(record.read_times_ps, record.write_times_ps, record.total_times_ps));
        value->set_mds_ops(record.mds_ops);
      }
      result_->set_result("Get client sla successfully.");
      return LormErr_OK;
    }
    // Counting before the test makes the tenth failure return without another sleep, so ten failed
    // exchanges include nine pauses of a second.
    if (++attempts >= kMaxAttempts) {
      LOG(GENERAL, WARN, "Failed to comm with mgr");
      result_->set_result("Failed to comm with mgr.");
      return LormErr_RpcSendFailed;
    }
    LOG(GENERAL, DBG, "Failed to comm with mgr. retry times={}", attempts);
    env_.clock->SleepSeconds(1);
  }
}
