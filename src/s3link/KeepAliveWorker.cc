/*
 * Repeats a wait and a heartbeat until told to terminate, so the first heartbeat goes out one wait
 * after the start. A pass that fails is only logged and the next one tries again, while an
 * exception ends the loop and goes to the application if there is one.
 */
#include "s3link/KeepAliveWorker.h"

#include <exception>
#include <utility>

#include "common/threading/ThreadingApp.h"
#include "common/toolkit/Log.h"
#include "nodes/Node.h"
#include "s3link/BucketLinkOps.h"

namespace s3link {

KeepAliveWorker::KeepAliveWorker(LinkThreadDeps deps)
    : Thread("s3link_hb"), deps_(std::move(deps)), ops_(MakeLinkThreadOps(deps_)) {}

KeepAliveWorker::~KeepAliveWorker() = default;

void KeepAliveWorker::Run() {
  RegSignalHandler();
  try {
    while (!Wait()) Pass();
  } catch (std::exception& e) {
    if (ThreadingApp* app = CurrentApp()) {
      app->HandleModuleException(e);
    } else {
      LOG(GENERAL, ERR, "Link keep-alive ended by exception={}", e.what());
    }
  }
}

bool KeepAliveWorker::Wait() {
  if (IsTerminating()) return true;
  // A wait supplied through deps_ replaces the thread's own; true from either ends the loop.
  if (deps_.wait) return deps_.wait(kPassWait);
  return WaitForTerminate(kPassWait);
}

void KeepAliveWorker::Pass() {
  // Serves as a check that a master is known and names it in the failure log; the record itself
  // goes through ops_.
  std::shared_ptr<Node> master = deps_.map.app ? deps_.map.app->RefMasterMgrWithin(0) : nullptr;
  if (!master) {
    LOG(S3, WARN, "Failed to ref mgr");
    return;
  }
  BucketLink record;
  record.SetWorkingAgent(deps_.local_node ? deps_.local_node->num_id : 0);
  const LormErr err =
      ops_->UpdateLink(record, BucketLinkOp{BucketLinkOp::kUpdateLink, BucketLinkOp::kHeartbeat}, false);
  if (err != LormErr_OK) LOG(S3, WARN, "Failed to heartbeat to mgr={} err={}", master->ToStr(), LormErrToStr(err));
}

}  // namespace s3link
