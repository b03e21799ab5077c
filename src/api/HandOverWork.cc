/*
 * Runs the held work on the worker's buffers, unless the call had already ended when a worker
 * reached it.
 */
#include "api/HandOverWork.h"

#include "common/toolkit/Log.h"

void HandOverWork::Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) {
  // Read once, before the start: a call that ends later does not stop a work already running.
  if (record_->call_ended.load()) {
    LOG(GENERAL, DBG, "Skipped a work whose call has ended. work={}", work_->ClassName());
    return;
  }
  work_->Process(bufIn, bufInLen, bufOut, bufOutLen);
}
