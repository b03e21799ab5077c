#include "namespace/EntryWork.h"

#include <exception>
#include <stdexcept>

#include "common/toolkit/Log.h"

void EntryWork::Process(char*, unsigned, char*, unsigned) {
  // On an exception the caller gets an answer of its own before the failure
  // travels on to the worker; one the worker would not catch travels on as
  // a standard one.
  try {
    Run();
  } catch (const std::exception& e) {
    LOG(GENERAL, ERR, "A work failed with an exception: {}", e.what());
    SetResult(Result(), LormErr_InternalError, "Internal error while processing the request");
    Finish();
    throw;
  } catch (...) {
    LOG(GENERAL, ERR, "A work failed with an exception: {}", "unknown exception");
    SetResult(Result(), LormErr_InternalError, "Internal error while processing the request");
    Finish();
    throw std::runtime_error("unknown exception in a work");
  }
  Finish();
}

void EntryWork::Finish() {
  if (err_) *err_ = LormErr_OK;
  counter_->IncCount();
}
