/*
 * A thread that alternates between queuing a pass of works and waiting for the interval or the
 * stop. A pass first fetches the CIDR list from the master, then hands that same list to the work
 * of each server it queues. A failed fetch yields an empty list and does not cancel the pass. The
 * in-flight set links the passes: it decides which servers are left out of the next one.
 */
#include "stats/DataRequestorIOStats.h"

#include <exception>
#include <list>
#include <utility>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/ThreadingApp.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "net/messages/config/ConfigMsg.h"
#include "net/rpc/MsgLib.h"
#include "net/rpc/ReqRespArgs.h"
#include "stats/GetCapacityReportWork.h"

DataRequestorIOStats::DataRequestorIOStats(int32_t interval_ms, Deps deps)
    : Thread("datareqio"), interval_ms_(interval_ms), deps_(std::move(deps)) {}

DataRequestorIOStats::~DataRequestorIOStats() {
  // The thread is stopped and joined here, while the members Run uses still exist; they are
  // destroyed once this body ends.
  TerminateSelf();
  if (IsStarted() && !IsJoined()) Join();
}

void DataRequestorIOStats::Run() {
  try {
    LOG(GENERAL, DBG, "Module started");
    RegSignalHandler();
    requestLoop();
    LOG(GENERAL, DBG, "Module stopped");
  } catch (std::exception& e) {
    if (ThreadingApp* app = Thread::CurrentApp()) app->HandleModuleException(e);
  }
}

void DataRequestorIOStats::requestLoop() {
  // The first pass at once; every wait ends at the latest with the stop.
  while (!IsTerminating()) {
    QueuePass();
    // The interval counts from the end of a pass, so the time spent fetching the CIDR list adds to
    // the period.
    if (WaitForTerminate(std::chrono::milliseconds(interval_ms_))) return;
  }
}

// Takes over the work. A set `enqueue` has precedence over the queue, and with neither the work is
// deleted here, since the callers keep no pointer to it.
void DataRequestorIOStats::Enqueue(Work* work) {
  if (deps_.enqueue) {
    deps_.enqueue(work);
  } else if (deps_.work_queue) {
    deps_.work_queue->AddIndirectWork(work, 0xFFFFFFFF);
  } else {
    delete work;
  }
}

void DataRequestorIOStats::QueuePass() {
  const std::vector<std::string> cidrs = GetCidrVec();
  if (deps_.meta_nodes) {
    for (NodeRef node = deps_.meta_nodes->RefFirstNode(); node; node = deps_.meta_nodes->RefNextNode(node)) {
      auto meta = std::dynamic_pointer_cast<MetaNodeEx>(node);
      // The null test must come first: it guards meta->num_id and keeps a node of another type
      // from being entered. The message type is part of the key, so a metadata and a storage
      // server with the same number do not block each other.
      if (!meta || !in_flight_->TryEnter(RequestMetaDataRespMsg::kType, meta->num_id)) continue;
      Enqueue(new RequestMetaDataWork(meta, cidrs, deps_.meta_nodes, in_flight_));
    }
  }
  if (deps_.storage_nodes) {
    for (NodeRef node = deps_.storage_nodes->RefFirstNode(); node; node = deps_.storage_nodes->RefNextNode(node)) {
      auto storage = std::dynamic_pointer_cast<StorageNodeEx>(node);
      if (!storage || !in_flight_->TryEnter(RequestStorageDataRespMsg::kType, storage->num_id)) continue;
      Enqueue(new RequestStorageDataWork(storage, cidrs, deps_.storage_nodes, in_flight_));
    }
  }
  // Queued on every pass, even when no server got a work.
  Enqueue(new GetCapacityReportWork(deps_.ref_master, deps_.meta_nodes, deps_.storage_nodes));
}

std::vector<std::string> DataRequestorIOStats::GetCidrVec() {
  std::vector<std::string> cidrs;
  // The cluster map is refreshed before the master is looked up in the next step.
  if (deps_.init_common) deps_.init_common();
  std::shared_ptr<Node> master = deps_.ref_master ? deps_.ref_master() : nullptr;
  if (!master) {
    LOG(GENERAL, DBG, "Loop:failed to reference master mgr");
    return cidrs;
  }
  ConfigMsg req;
  req.op = ConfigMsg::kOpRead;
  req.key = "cidr_priority";
  req.node_type = NODETYPE_Mgmt;
  req.node_id = 0;
  ReqRespArgs args;
  // args holds only a plain pointer; `master` keeps the node alive during the request.
  args.node = master.get();
  args.msg = &req;
  args.resp_type = ConfigRespMsg::kType;
  args.timeout = RpcTimeoutCfg{0, true, false};
  args.log_flags = 0x18;
  auto* resp = MsgLib::SendReq(&args) ? dynamic_cast<ConfigRespMsg*>(args.resp_msg) : nullptr;
  if (!resp) {
    LOG(GENERAL, DBG, "Loop:failed to communicate with mgr");
    return cidrs;
  }
  if (resp->result != 0) {
    LOG(GENERAL, DBG, "Loop:failed to get cidr priority, error = {}", LormErrToStr(resp->result));
    return cidrs;
  }
  auto found = resp->number_map.find(ConfigRespMsg::kValueKey);
  // An answer without the value key is treated as empty text, not as a failure.
  const std::string text = found == resp->number_map.end() ? std::string() : found->second;
  StringTk::explode(text, ',', &cidrs);
  return cidrs;
}
